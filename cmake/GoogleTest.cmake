# GoogleTest is built from the Debian sources for every preset, so the sanitizer builds
# instrument it and the arm64 build gets an aarch64 copy.
if(BUILD_TESTING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    include(GoogleTest)
endif()

# oxa_test(name SOURCES... LIBS...): one GoogleTest binary, each test case its own CTest test.
function(oxa_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    oxa_warnings(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} oxa_testsupport GTest::gmock GTest::gtest_main)
    # Discovery runs the binary: under the arm64 preset that goes through the emulator.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300 LABELS ${name})
endfunction()
