# Read by cpack for the Debian packages of a cross build. dpkg-shlibdeps finds the program's
# and the library's libraries among the cross compiler's own, whose Debian packages have other
# names than the same libraries on the target machine (libc6:arm64, libgcc-s1-arm64-cross):
# the target's names are put back.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(scratch "${CPACK_VELMORA_BINARY_DIR}/shlibdeps")
  file(MAKE_DIRECTORY "${scratch}/debian")
  file(WRITE "${scratch}/debian/control" "")  # dpkg-shlibdeps reads it, and needs nothing from it
  # target_depends FILE VARIABLE: the Depends of the package that holds FILE
  function(target_depends file variable)
    execute_process(COMMAND dpkg-shlibdeps -O "-l${CPACK_VELMORA_SYSROOT}/lib" "${file}"
                    WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE status OUTPUT_VARIABLE found ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
      message(FATAL_ERROR "dpkg-shlibdeps: ${errors}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
    string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}|-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" found "${found}")
    string(STRIP "${found}" found)
    set(${variable} "${found}" PARENT_SCOPE)
  endfunction()
  target_depends("${CPACK_VELMORA_PROGRAM}" CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS)
  target_depends("${CPACK_VELMORA_LIBRARY}" CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
