# The Debian packages, made by CPack from the components that packaging/install.cmake
# installs: velmora, libvelmora1 and libvelmora-dev (make package repacks them, see
# packaging/make-archives.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_CONTACT "The Velmora developers <velmora@velmora.dev>")
set(CPACK_PACKAGE_DESCRIPTION "Velmora reads a Daikatana model file of format version 1 or 2 and writes the
same model as a Quake 2 model file beside it, exact to the byte: vertex frames,
triangles, texture coordinates and GL command lists. Version 2 frames are
requantised to one byte per axis with their scale corrected. It warns when the
new file breaks a rule of the common Quake 2 model loaders.")
# One package for each component: the program, the shared library, and what programs are
# built with.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "convert Daikatana models (DKM) to Quake 2 models (MD2)\n${CPACK_PACKAGE_DESCRIPTION}")
set(VELMORA_LIBRARY_TEXT "The Velmora library converts Daikatana models of format version 1 or 2
into Quake 2 models inside other programs, from bytes or a reader into a
buffer or a writer, to the bytes the velmora program writes, with the rules
of the common Quake 2 model loaders that a model breaks as data. A context
per thread converts one model after another with no lock.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvelmora1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "Daikatana to Quake 2 model conversion library
${VELMORA_LIBRARY_TEXT}
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelmora-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libvelmora1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Daikatana to Quake 2 model conversion library (development files)
${VELMORA_LIBRARY_TEXT}
.
This package holds the C and C++ headers, the static library, the CMake
package and the pkg-config file.")
# The symbols the library exports, each with the version that first had it: Debian's symbols
# file, which the ABI test reads too.
configure_file(packaging/libvelmora1.symbols ${CMAKE_BINARY_DIR}/debian-library/symbols COPYONLY)
# Debian runs ldconfig by its trigger, which the library's package activates; CPack would
# write maintainer scripts that call it as well, unless the package names scripts of its own:
# it names two that do not exist, and the package holds none.
file(WRITE ${CMAKE_BINARY_DIR}/debian-library/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian-library/symbols
    ${CMAKE_BINARY_DIR}/debian-library/triggers ${CMAKE_BINARY_DIR}/debian-library/none/postinst
    ${CMAKE_BINARY_DIR}/debian-library/none/postrm)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built against this version runs with any later one of the same SONAME, as the
# symbols file says.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING AND VELMORA_DEBIAN_ARCHITECTURE)
  # the cross build's architecture, not the building machine's, and its libraries' packages
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELMORA_DEBIAN_ARCHITECTURE})
  list(GET CMAKE_FIND_ROOT_PATH 0 CPACK_VELMORA_SYSROOT)
  set(CPACK_VELMORA_BINARY_DIR ${CMAKE_BINARY_DIR})
  set(CPACK_VELMORA_PROGRAM ${CMAKE_BINARY_DIR}/Velmora)
  set(CPACK_VELMORA_LIBRARY ${CMAKE_BINARY_DIR}/libvelmora.so.${PROJECT_VERSION})
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cross_depends.cmake)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
