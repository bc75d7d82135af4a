# What `cmake --install` puts in a prefix for a host application that builds against the
# platform and the component: the libraries, the tools, the public headers, a CMake package
# (find_package(VsAcquireMode): VsAcquireMode::platform, VsAcquireMode::interfaces) and a
# pkg-config file (vsacquiremode.pc). The component and the simulated host are installed
# beside the platform, where activation finds them by file name; clients never link them.
include(CMakePackageConfigHelpers)

install(TARGETS platform acquiremode_interfaces EXPORT VsAcquireModeTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/acquiremode/include/acquiremode DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(target IN ITEMS VsAcquireMode VsRecorder)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
foreach(target IN ITEMS oletool acqmode)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(VS_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VsAcquireMode)
install(EXPORT VsAcquireModeTargets NAMESPACE VsAcquireMode:: DESTINATION ${VS_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/VsAcquireModeConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/install/VsAcquireModeConfig.cmake INSTALL_DESTINATION ${VS_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/VsAcquireModeConfigVersion.cmake VERSION 1.0.0
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/VsAcquireModeConfig.cmake ${CMAKE_BINARY_DIR}/install/VsAcquireModeConfigVersion.cmake
        DESTINATION ${VS_PACKAGE_DIR})
# The prefix as seen from the .pc file's folder, so that the installed tree can move.
file(RELATIVE_PATH VS_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/install/vsacquiremode.pc.in ${CMAKE_BINARY_DIR}/install/vsacquiremode.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/vsacquiremode.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The outside client: installs this build into a scratch prefix, builds a small program against
# it with CMake and with pkg-config (no source tree on the include path), registers the
# component and the simulated host from the prefix, and runs the program.
add_test(NAME install_outside_client
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWORK_DIR=${CMAKE_BINARY_DIR}/outside-client
                 -DCLIENT_DIR=${PROJECT_SOURCE_DIR}/cmake/install/client -DCXX=${CMAKE_CXX_COMPILER}
                 "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                 -P ${PROJECT_SOURCE_DIR}/cmake/install/outside_client.cmake)
set_tests_properties(install_outside_client PROPERTIES TIMEOUT 600)
