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
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${OXA_INCLUDE_DIR} ${OXA_STAND_IN_INCLUDEDIR})
install(TARGETS compat_binder ${OXA_PLATFORM_STAND_INS} oxa_compat_headers oxa_platform_headers
        EXPORT liboxaTargets
        LIBRARY DESTINATION ${OXA_PRIVATE_LIBDIR})
install(TARGETS sim_kel sim_tunexnative sim_qmoservice LIBRARY DESTINATION ${OXA_PRIVATE_LIBDIR})
install(TARGETS orvexa-host skp-notify service dumpsys cmd oxa-tune
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public headers, under include/liboxa. OrvexaService.h holds the service's gate, pause and
# last sample by value, so a consumer's compiler needs their headers too; they go to
# include/liboxa/private/, off every include path, and the installed public headers name them
# there, so a consumer cannot include them by mistake. The vendor interfaces (platform/) are
# the library's own business and are not installed.
set(OXA_PUBLIC_HEADERS AppInfo.h IOrvexaService.h OrvexaService.h SceneKnowledgeProvider.h
    SceneKnowledgeReceiver.h)
set(OXA_IMPLEMENTATION_HEADERS EnableGate.h LastGpuSample.h OxaThreadAnnotations.h PackageOverrides.h
    SamplingPause.h)
file(GLOB headers service/include/*.h binder/include/*.h client/include/*.h)
foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    if(name IN_LIST OXA_IMPLEMENTATION_HEADERS)
        install(FILES ${header} DESTINATION ${OXA_INCLUDE_DIR}/private)
    elseif(NOT name IN_LIST OXA_PUBLIC_HEADERS)
        message(FATAL_ERROR "${header}: say in cmake/Install.cmake whether it is public")
    endif()
endforeach()
string(REPLACE ";" "|" private_names "${OXA_IMPLEMENTATION_HEADERS}")
foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    if(name IN_LIST OXA_PUBLIC_HEADERS)
        file(READ ${header} text)
        string(REGEX REPLACE "#include \"(${private_names})\"" "#include \"private/\\1\""
               text "${text}")
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/public-include/${name} "${text}")
        install(FILES ${CMAKE_CURRENT_BINARY_DIR}/public-include/${name}
                DESTINATION ${OXA_INCLUDE_DIR})
    endif()
endforeach()
# The stand-in's platform headers that the public ones include (binder/, utils/), in the private
# folder with its libraries; compat's own helpers (device paths, the log's test sink, libbase)
# stay in the build.
set(stand_in_parts binder)
if(NOT OXA_PLATFORM_LIBS)
    list(APPEND stand_in_parts utils)
endif()
foreach(part ${stand_in_parts})
    install(DIRECTORY compat/include/${part} DESTINATION ${OXA_STAND_IN_INCLUDEDIR}
            FILES_MATCHING PATTERN "*.h")
endforeach()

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
