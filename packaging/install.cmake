# What make install and the packages install, each in its component (included from
# CMakeLists.txt, once every target it names is made).
install(TARGETS Velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
# The manual page, the changelog and the README compressed as Debian has them, without a
# time stamp.
foreach(doc IN ITEMS man/Velmora.1 packaging/changelog README.md)
  get_filename_component(name ${doc} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${doc} > ${CMAKE_BINARY_DIR}/${name}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/${doc})
  list(APPEND VELMORA_DOCS ${CMAKE_BINARY_DIR}/${name}.gz)
endforeach()
# The documents that the README leads to, compressed the same way, in docs/ beside it.
file(GLOB VELMORA_DOCUMENTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(doc IN LISTS VELMORA_DOCUMENTS)
  get_filename_component(name ${doc} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/docs/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
                     COMMAND gzip -9n -c ${doc} > ${CMAKE_BINARY_DIR}/docs/${name}.gz
                     DEPENDS ${doc})
  list(APPEND VELMORA_DOCS ${CMAKE_BINARY_DIR}/docs/${name}.gz)
  list(APPEND VELMORA_DOCUMENTS_GZ ${CMAKE_BINARY_DIR}/docs/${name}.gz)
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${VELMORA_DOCS})
install(FILES ${CMAKE_BINARY_DIR}/Velmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz ${CMAKE_BINARY_DIR}/README.md.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora COMPONENT program)
install(FILES ${VELMORA_DOCUMENTS_GZ} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora/docs COMPONENT program)

# The library for other programs, in two components as Debian splits it: "library", the
# shared library alone (libvelmora1), and "development", what a program is built with
# (libvelmora-dev): the headers, the link to the shared library, the static library, the CMake
# package (find_package(Velmora) gives Velmora::velmora and Velmora::velmora_static) and
# velmora.pc. Both are found from where they lie, so an archive's copy works wherever it is
# unpacked.
install(TARGETS velmora_shared EXPORT VelmoraTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS ${VELMORA_INSTALLED_ARCHIVE} EXPORT VelmoraTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT development)
install(FILES include/velmora/velmora.h include/velmora/velmora.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora
        COMPONENT development)
set(VELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${VELMORA_CMAKE_DIR} COMPONENT development)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VelmoraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES packaging/VelmoraConfig.cmake ${CMAKE_BINARY_DIR}/VelmoraConfigVersion.cmake
        DESTINATION ${VELMORA_CMAKE_DIR} COMPONENT development)
file(RELATIVE_PATH VELMORA_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VELMORA_PC_PREFIX "${VELMORA_PC_PREFIX}")
install(CODE "set(VELMORA_PC_IN \"${PROJECT_SOURCE_DIR}/packaging/velmora.pc.in\")
set(VELMORA_PC_OUT \"${CMAKE_BINARY_DIR}/install-pc/velmora.pc\")
set(VELMORA_PC_PREFIX \"${VELMORA_PC_PREFIX}\")
set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
set(VELMORA_PC_STATIC \"${VELMORA_PC_STATIC}\")
set(VELMORA_PC_RUNTIME \"${VELMORA_PC_RUNTIME}\")" COMPONENT development)
install(SCRIPT packaging/velmora_pc.cmake COMPONENT development)
foreach(package IN ITEMS libvelmora1:library libvelmora-dev:development)
  string(REPLACE ":" ";" package ${package})
  list(GET package 0 name)
  list(GET package 1 component)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
endforeach()
