include(CMakePackageConfigHelpers)

corval_set_install_rpath(CorvalCodecs)
corval_set_install_rpath(Journal)
install(TARGETS CorvalCodecs Journal corval_usage
  EXPORT CorvalCodecsTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Every public header in a folder of the package's own, so that Journal.h or
# CorvalExport.h never meets another package's header of that name; the
# targets' include directory is that folder, so #include <CorvalCodecs.h> works.
install(DIRECTORY include/ DESTINATION ${CORVAL_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/CorvalCodecs)
install(EXPORT CorvalCodecsTargets NAMESPACE CorvalCodecs:: DESTINATION ${config_dir})
configure_package_config_file(cmake/CorvalCodecsConfig.cmake.in
  "${PROJECT_BINARY_DIR}/CorvalCodecsConfig.cmake" INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/CorvalCodecsConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/CorvalCodecsConfig.cmake"
  "${PROJECT_BINARY_DIR}/CorvalCodecsConfigVersion.cmake"
  DESTINATION ${config_dir})
