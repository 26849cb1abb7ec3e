# Cross-builds the library and the program with Zig's C++ compiler (clang, with the C
# libraries and headers of many systems inside it), which needs no SDK of the target's: for
# macOS and the BSDs, whose programs nothing here can run. VELMORA_ZIG is the zig program and
# VELMORA_ZIG_TARGET its target (x86_64-macos, aarch64-macos, x86_64-freebsd).
#
# CMake wants one program for each tool, so each is a script of the build folder's that
# calls zig with its tool's name and the target.
if(NOT VELMORA_ZIG OR NOT VELMORA_ZIG_TARGET)
  message(FATAL_ERROR "zig-cross.cmake needs -DVELMORA_ZIG=<zig> and -DVELMORA_ZIG_TARGET=<target>")
endif()
if(VELMORA_ZIG_TARGET MATCHES "macos")
  set(CMAKE_SYSTEM_NAME Darwin)
elseif(VELMORA_ZIG_TARGET MATCHES "freebsd")
  set(CMAKE_SYSTEM_NAME FreeBSD)
else()
  message(FATAL_ERROR "no system for the target ${VELMORA_ZIG_TARGET}")
endif()
# The checks' small projects read this file again, and need the same two.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_ZIG VELMORA_ZIG_TARGET)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${VELMORA_ZIG_TARGET})
set(VELMORA_ZIG_TOOLS ${CMAKE_BINARY_DIR}/zig-tools)
foreach(tool IN ITEMS c++ ar ranlib)
  file(WRITE ${VELMORA_ZIG_TOOLS}/${tool} "#!/bin/sh\n")
  if(tool STREQUAL "c++")
    file(APPEND ${VELMORA_ZIG_TOOLS}/${tool} "exec '${VELMORA_ZIG}' c++ -target ${VELMORA_ZIG_TARGET} \"$@\"\n")
  else()
    file(APPEND ${VELMORA_ZIG_TOOLS}/${tool} "exec '${VELMORA_ZIG}' ${tool} \"$@\"\n")
  endif()
  file(CHMOD ${VELMORA_ZIG_TOOLS}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_CXX_COMPILER ${VELMORA_ZIG_TOOLS}/c++)
set(CMAKE_AR ${VELMORA_ZIG_TOOLS}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMORA_ZIG_TOOLS}/ranlib CACHE FILEPATH "")
# Nothing of the building machine's is looked for: zig brings the target's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
