# The library as a static archive for other programs, libvelmora.a (included from
# CMakeLists.txt, after the library's objects and the names of its interface): the same
# objects linked into one whose names are all local but the interface's, so that a program's
# own names never meet the library's (a program with a models::load_md2_header of its own
# links), stripped of its debugging sections as Debian strips an archive. ELF's tools alone do it (the groups of the inline
# functions dissolved first, so that no copy of one is dropped for the program's); on other
# systems the archive is the plain one.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_OBJCOPY AND NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ AND NOT VELMORA_TSAN)
  set(VELMORA_ARCHIVE_OBJECT ${CMAKE_BINARY_DIR}/velmora_archive/velmora.o)
  add_custom_command(OUTPUT ${VELMORA_ARCHIVE_OBJECT}
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -Wl,--force-group-allocation -o ${VELMORA_ARCHIVE_OBJECT}.linked
            $<TARGET_OBJECTS:velmora_objects>
    COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${CMAKE_BINARY_DIR}/velmora_interface.txt --strip-debug
            --remove-section=.comment ${VELMORA_ARCHIVE_OBJECT}.linked ${VELMORA_ARCHIVE_OBJECT}
    COMMAND ${CMAKE_COMMAND} -E rm ${VELMORA_ARCHIVE_OBJECT}.linked
    DEPENDS velmora_objects $<TARGET_OBJECTS:velmora_objects> ${PROJECT_SOURCE_DIR}/packaging/libvelmora1.symbols
    COMMAND_EXPAND_LISTS VERBATIM)
  add_library(velmora_archive STATIC ${VELMORA_ARCHIVE_OBJECT})
  set_source_files_properties(${VELMORA_ARCHIVE_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set_target_properties(velmora_archive PROPERTIES LINKER_LANGUAGE CXX ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/velmora_archive)
  target_include_directories(velmora_archive INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                       $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_definitions(velmora_archive INTERFACE VELMORA_STATIC)
else()
  set(VELMORA_ARCHIVE_OBJECT "")
endif()
# The C++ runtime that the static library needs comes with it, so that a C program links it:
# the runtime's library and the mathematics one; on Windows (MinGW-w64) everything static, the
# runtime's DLLs that a program would need else among them.
if(VELMORA_ARCHIVE_OBJECT)
  set(VELMORA_INSTALLED_ARCHIVE velmora_archive)
else()
  set(VELMORA_INSTALLED_ARCHIVE models)
endif()
if(APPLE)
  set(VELMORA_RUNTIME_LIBRARIES c++)
else()
  set(VELMORA_RUNTIME_LIBRARIES stdc++ m)
endif()
target_link_libraries(${VELMORA_INSTALLED_ARCHIVE} INTERFACE "$<INSTALL_INTERFACE:${VELMORA_RUNTIME_LIBRARIES}>")
if(WIN32)
  target_link_options(${VELMORA_INSTALLED_ARCHIVE} INTERFACE $<INSTALL_INTERFACE:-static>)
  set(VELMORA_PC_STATIC "-static ")
endif()
list(TRANSFORM VELMORA_RUNTIME_LIBRARIES PREPEND -l OUTPUT_VARIABLE VELMORA_PC_RUNTIME)
list(JOIN VELMORA_PC_RUNTIME " " VELMORA_PC_RUNTIME)
set_target_properties(${VELMORA_INSTALLED_ARCHIVE} PROPERTIES OUTPUT_NAME velmora EXPORT_NAME velmora_static)
