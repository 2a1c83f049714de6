# oxa_warnings(target): the warning set of every target we own.
# The clang presets add -Wthread-safety so the lock annotations are really checked.
option(OXA_WERROR "Treat warnings as errors" ON)
option(OXA_THREAD_SAFETY "Check lock annotations with clang's -Wthread-safety" OFF)

function(oxa_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU")
        target_compile_options(${target} PRIVATE -Wshadow=local)
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local)
        if(OXA_THREAD_SAFETY)
            target_compile_options(${target} PRIVATE -Wthread-safety)
        endif()
    endif()
    if(OXA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
