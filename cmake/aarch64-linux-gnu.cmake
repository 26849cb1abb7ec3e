# Cross-builds Velmora for 64-bit ARM Linux with Debian's cross compiler, and runs what it
# builds with qemu-user, so that no binfmt_misc handler is needed on the building machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# What the suite runs is linked static (tests/CMakeLists.txt), so qemu is given no libraries:
# with -L it would read every absolute name, "/" itself among them, inside the cross
# compiler's folder first, and a program that walks a name from the root would walk there.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(VELMORA_DEBIAN_ARCHITECTURE arm64)
