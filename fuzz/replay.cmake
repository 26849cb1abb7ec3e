# The kept inputs of the fuzz targets, replayed as ordinary tests in every build (no clang
# or libFuzzer needed): each target's source with a plain main instead of libFuzzer's.
foreach(target convert program archive image)
  add_executable(replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/fuzz_${target}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(replay_${target} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(replay_${target} PRIVATE velmora_driver test_support)
  if(WIN32 OR CMAKE_CROSSCOMPILING)
    target_link_options(replay_${target} PRIVATE -static)  # no DLL or library the emulator must find
  endif()
  add_test(NAME fuzz_regressions_${target} COMMAND replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/regressions/${target})
endforeach()
