# Writes velmora.pc when the development component installs, for the prefix it is installed
# under: its paths written out canonical (prefix=/usr, never a "lib/pkgconfig/../../.."). A
# copy that must work wherever it is unpacked (the release archives' library folders:
# VELMORA_RELOCATABLE=1 in the environment) finds them from its own place instead.
if("$ENV{VELMORA_RELOCATABLE}")
  set(VELMORA_PC_PREFIX_VALUE "\${pcfiledir}/${VELMORA_PC_PREFIX}")
else()
  get_filename_component(VELMORA_PC_PREFIX_VALUE "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  string(REGEX REPLACE "(.)/+$" "\\1" VELMORA_PC_PREFIX_VALUE "${VELMORA_PC_PREFIX_VALUE}")
endif()
configure_file("${VELMORA_PC_IN}" "${VELMORA_PC_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig" TYPE FILE FILES "${VELMORA_PC_OUT}")
