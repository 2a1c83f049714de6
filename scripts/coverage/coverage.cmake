# The coverage preset's top-level include: every target made after it links the unit that
# writes each process's profile however the process ends (ProfileAtExit.c). The linker takes
# it into each program that calls _exit, raise or kill, which --wrap sends there.
add_library(oxa_coverage_profile STATIC ${CMAKE_CURRENT_LIST_DIR}/ProfileAtExit.c)
link_libraries($<BUILD_INTERFACE:oxa_coverage_profile>)
