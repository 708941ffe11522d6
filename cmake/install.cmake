# What `cmake --install` places: the shared library with its SONAME links,
# the header, the tool with its video module and its manual page,
# brisolent.pc and a CMake package whose target is brisolent::brisolent.
include(CMakePackageConfigHelpers)

set(BRISOLENT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brisolent)

install(TARGETS brisolent EXPORT BrisolentTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/brisolent.h ${PROJECT_SOURCE_DIR}/include/brisolent.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET brisolent_tool)
  install(TARGETS brisolent_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/brisolent.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET brisolent_video)
  install(TARGETS brisolent_video LIBRARY DESTINATION ${BRISOLENT_VIDEO_MODULE_INSTALL_DIR})
endif()

install(EXPORT BrisolentTargets NAMESPACE brisolent:: DESTINATION ${BRISOLENT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/BrisolentConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/BrisolentConfig.cmake
  INSTALL_DESTINATION ${BRISOLENT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/BrisolentConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/BrisolentConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/BrisolentConfigVersion.cmake
  DESTINATION ${BRISOLENT_CMAKE_DIR})

# The prefix is found from where the .pc file lies, so that the prefix given to
# `cmake --install --prefix` holds rather than the one configured.
file(RELATIVE_PATH BRISOLENT_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" BRISOLENT_PC_TO_PREFIX "${BRISOLENT_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/brisolent.pc.in ${CMAKE_CURRENT_BINARY_DIR}/brisolent.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brisolent.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
