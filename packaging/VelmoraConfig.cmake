# find_package(Velmora): Velmora::velmora, the shared library, and Velmora::velmora_static.
# Both take the headers <velmora/velmora.h> (C) and <velmora/velmora.hpp> (C++) with them.
include("${CMAKE_CURRENT_LIST_DIR}/VelmoraTargets.cmake")
