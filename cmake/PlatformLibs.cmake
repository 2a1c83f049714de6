# Included from compat/ with OXA_PLATFORM_LIBS: the platform's own utils, log and cutils as
# Debian packages them. Headers live in /usr/include/android, the libraries (soname
# lib*.so.0) in /usr/lib/<triplet>/android. They come from a later platform release than the
# device's (API 25); the code uses only what API 25 also has.
set(OXA_PLATFORM_INCLUDE_DIR /usr/include/android CACHE PATH
    "Headers of the packaged platform libraries")
set(OXA_PLATFORM_LIBRARY_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android CACHE PATH
    "The packaged platform libraries")
if(NOT EXISTS ${OXA_PLATFORM_INCLUDE_DIR}/utils/RefBase.h)
    message(FATAL_ERROR "no platform headers in ${OXA_PLATFORM_INCLUDE_DIR}: install "
            "android-libutils-dev, android-liblog-dev, android-libcutils-dev and "
            "android-libbase-dev "
            "(scripts/install-deps)")
endif()
foreach(lib utils log cutils base)
    find_library(OXA_PLATFORM_LIB${lib} NAMES ${lib} PATHS ${OXA_PLATFORM_LIBRARY_DIR}
                 NO_DEFAULT_PATH REQUIRED)
endforeach()

# compat's own headers without its utils, log and cutils: binder, the device paths, the test
# sink of the log, and the C library's property header. Linked, so edits show at once.
set(root ${CMAKE_CURRENT_BINARY_DIR}/platform-include)
file(MAKE_DIRECTORY ${root}/log ${root}/sys)
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/include/binder ${root}/binder SYMBOLIC)
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/include/oxa_host ${root}/oxa_host SYMBOLIC)
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/include/log/log_sink.h ${root}/log/log_sink.h
     SYMBOLIC)
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/cutils/include/sys/system_properties.h
     ${root}/sys/system_properties.h SYMBOLIC)
set(OXA_COMPAT_INCLUDE_ROOT ${root} PARENT_SCOPE)

add_library(oxa_compat_headers INTERFACE)
target_include_directories(oxa_compat_headers INTERFACE
        $<BUILD_INTERFACE:${root}>
        $<INSTALL_INTERFACE:${OXA_STAND_IN_INCLUDEDIR}>)
# Their headers are not warning-free for our warning set; they are the platform's, not ours.
target_include_directories(oxa_compat_headers SYSTEM INTERFACE ${OXA_PLATFORM_INCLUDE_DIR})

# The log daemon's part: threadtime lines on stderr in every process that logs.
add_library(compat_hostlog SHARED log/HostLogger.cpp log/LogOutput.cpp
            log/StderrWriter.cpp)
set_target_properties(compat_hostlog PROPERTIES OUTPUT_NAME oxa-hostlog)
target_link_libraries(compat_hostlog PUBLIC oxa_compat_headers ${OXA_PLATFORM_LIBlog}
        PRIVATE ${OXA_PLATFORM_LIBbase})
oxa_warnings(compat_hostlog)

# The C library's system properties, and property_get, which the packaged libcutils lacks.
add_library(compat_properties SHARED cutils/Properties.cpp)
set_target_properties(compat_properties PROPERTIES OUTPUT_NAME oxa-properties)
target_link_libraries(compat_properties PUBLIC oxa_compat_headers)
oxa_warnings(compat_properties)

# The names the rest of the build links. The host logger is loaded for its constructor alone,
# so it must stay a dependency even where nothing calls into it.
add_library(compat_log INTERFACE)
target_link_libraries(compat_log INTERFACE oxa_compat_headers ${OXA_PLATFORM_LIBlog}
        compat_hostlog)
target_link_options(compat_log INTERFACE "LINKER:--no-as-needed")
add_library(compat_cutils INTERFACE)
target_link_libraries(compat_cutils INTERFACE oxa_compat_headers ${OXA_PLATFORM_LIBcutils}
        compat_properties)
add_library(compat_utils INTERFACE)
target_link_libraries(compat_utils INTERFACE oxa_compat_headers ${OXA_PLATFORM_LIButils}
        compat_log Threads::Threads)

add_library(compat_base INTERFACE)
target_link_libraries(compat_base INTERFACE oxa_compat_headers ${OXA_PLATFORM_LIBbase})

set(OXA_PLATFORM_STAND_INS compat_log compat_cutils compat_utils compat_base compat_hostlog
    compat_properties PARENT_SCOPE)
set(OXA_PC_CFLAGS "-I${OXA_PLATFORM_INCLUDE_DIR}" PARENT_SCOPE)
set(OXA_PC_LIBS "-L${OXA_PLATFORM_LIBRARY_DIR} -Wl,-rpath,${OXA_PLATFORM_LIBRARY_DIR} -lutils \
-lcutils -llog -Wl,--no-as-needed -loxa-hostlog -loxa-properties" PARENT_SCOPE)
