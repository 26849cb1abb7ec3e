# What the POSIX system has beyond plain POSIX, for src/platform/linux_extras.cpp: each call
# found gives a VELMORA_HAVE_ definition of 1, and the platform takes its plain path for
# every one that is missing. VELMORA_PLAIN_POSIX finds none of Linux's, so that a Linux build
# runs the paths that macOS and the BSDs take. VELMORA_POSIX_FEATURES holds the definitions.
include(CheckCXXSourceCompiles)
include(CheckSymbolExists)

set(VELMORA_POSIX_FEATURES "")
macro(velmora_feature name)
  if(${name})
    list(APPEND VELMORA_POSIX_FEATURES ${name}=1)
  else()
    list(APPEND VELMORA_POSIX_FEATURES ${name}=0)
  endif()
endmacro()

# The image's first byte, which the GNU linkers and LLVM's define for ELF programs: the base
# of the report's code address (elsewhere the loader's dladdr tells it).
check_cxx_source_compiles("extern \"C\" const char __executable_start[];
int main() { return __executable_start[0] == 0x7f ? 0 : 1; }" VELMORA_HAVE_EXECUTABLE_START)
velmora_feature(VELMORA_HAVE_EXECUTABLE_START)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VELMORA_PLAIN_POSIX)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  # Descriptors that reach a file without opening it, and the calls that take one with an
  # empty name: the held folders, the look at an input before it is opened, a link read as
  # the link looked at.
  check_cxx_source_compiles("#include <fcntl.h>
#include <unistd.h>
int main() { char text[8]; const int fd = openat(AT_FDCWD, \".\", O_PATH | O_NOFOLLOW);
  return faccessat(fd, \"\", W_OK, AT_EMPTY_PATH) + static_cast<int>(readlinkat(fd, \"\", text, sizeof text)); }"
    VELMORA_HAVE_O_PATH)
  # Linux's /proc: /proc/self/fd/N opens what a descriptor holds, /proc/self/exe names the
  # program's file. A run checks at each use whether it is mounted.
  set(VELMORA_HAVE_PROC ON)
  # The POSIX access list as Linux keeps it, an extended attribute.
  check_cxx_source_compiles("#include <sys/xattr.h>
int main() { char list[8]; return static_cast<int>(fgetxattr(0, \"system.posix_acl_access\", list, sizeof list)) +
  fsetxattr(0, \"system.posix_acl_access\", list, 0, 0); }" VELMORA_HAVE_LINUX_XATTR)
  check_symbol_exists(copy_file_range unistd.h VELMORA_HAVE_COPY_FILE_RANGE)
  check_symbol_exists(FALLOC_FL_KEEP_SIZE fcntl.h VELMORA_HAVE_FALLOCATE)
  check_symbol_exists(SYNC_FILE_RANGE_WRITE fcntl.h VELMORA_HAVE_SYNC_FILE_RANGE)
  unset(CMAKE_REQUIRED_DEFINITIONS)
endif()
set(VELMORA_LINUX_FEATURES VELMORA_HAVE_O_PATH VELMORA_HAVE_PROC VELMORA_HAVE_LINUX_XATTR VELMORA_HAVE_COPY_FILE_RANGE
    VELMORA_HAVE_FALLOCATE VELMORA_HAVE_SYNC_FILE_RANGE)
if(VELMORA_PLAIN_POSIX OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  foreach(feature IN LISTS VELMORA_LINUX_FEATURES)
    set(${feature} OFF)  # over what an earlier configuration of the folder found
  endforeach()
endif()
foreach(feature IN LISTS VELMORA_LINUX_FEATURES)
  velmora_feature(${feature})
endforeach()
if(VELMORA_PLAIN_POSIX)
  list(APPEND VELMORA_POSIX_FEATURES VELMORA_PLAIN_POSIX=1)
endif()
message(STATUS "POSIX calls beyond plain POSIX: ${VELMORA_POSIX_FEATURES}")
