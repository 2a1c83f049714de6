# cmake --install: liboxa.so with its public headers, the programs, and what a host program
# on this workstation links besides (the binder stand-in, the platform libraries compat
# supplies, the simulated vendor libraries), with a CMake package (find_package(liboxa)) and
# a pkg-config file (liboxa.pc).
#
# Only liboxa.so goes to lib/; the stand-ins it links go to the private folder lib/liboxa/, in
# the build tree as installed. The headers are under include/liboxa, so that a consumer writes
# <liboxa/OrvexaService.h> (or, with include/liboxa on its path as on a device, the bare name).
include(CMakePackageConfigHelpers)

set(OXA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/liboxa)
set(OXA_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/liboxa)
set(OXA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${OXA_PRIVATE_LIBDIR_NAME})
set(OXA_PRIVATE_LIBRARIES compat_binder ${OXA_PLATFORM_STAND_INS} sim_kel sim_tunexnative
    sim_qmoservice)

foreach(target ${OXA_PRIVATE_LIBRARIES})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set_target_properties(${target} PROPERTIES
                LIBRARY_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${OXA_PRIVATE_LIBDIR_NAME}
                INSTALL_RPATH "$ORIGIN")
    endif()
endforeach()
set_target_properties(oxa_shared PROPERTIES INSTALL_RPATH "$ORIGIN/${OXA_PRIVATE_LIBDIR_NAME}")

install(TARGETS oxa_shared EXPORT liboxaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${OXA_INCLUDE_DIR}/compat)
install(TARGETS compat_binder ${OXA_PLATFORM_STAND_INS} oxa_compat_headers oxa_platform_headers
        EXPORT liboxaTargets
        LIBRARY DESTINATION ${OXA_PRIVATE_LIBDIR})
install(TARGETS sim_kel sim_tunexnative sim_qmoservice LIBRARY DESTINATION ${OXA_PRIVATE_LIBDIR})
install(TARGETS orvexa-host skp-notify service dumpsys cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY service/include/ binder/include/ client/include/
        DESTINATION ${OXA_INCLUDE_DIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY platform/include/ DESTINATION ${OXA_INCLUDE_DIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${OXA_COMPAT_INCLUDE_ROOT}/ DESTINATION ${OXA_INCLUDE_DIR}/compat
        FILES_MATCHING PATTERN "*.h")

install(EXPORT liboxaTargets NAMESPACE liboxa:: DESTINATION ${OXA_CMAKE_DIR})
configure_package_config_file(cmake/liboxaConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/liboxaConfig.cmake INSTALL_DESTINATION ${OXA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/liboxaConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/liboxaConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/liboxaConfigVersion.cmake
        DESTINATION ${OXA_CMAKE_DIR})

file(RELATIVE_PATH OXA_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/liboxa.pc.in ${CMAKE_CURRENT_BINARY_DIR}/liboxa.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/liboxa.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
