// Linked into every program and test of the coverage build only: each process writes its
// coverage profile however it ends. A profile is written at a normal exit alone, and the
// suite's servers end otherwise: the host re-raises SIGTERM, tools and forked children end
// with _exit, and tests end their forked servers with SIGKILL. So _exit and raise write the
// profile first (the linker sends them here with --wrap), SIGTERM writes it before the default
// action, and a SIGKILL sent to a child becomes a SIGTERM that the child can act on.

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

extern void __gcov_dump(void);
extern void __real__exit(int status) __attribute__((noreturn));
extern int __real_raise(int signo);
extern int __real_kill(pid_t pid, int signo);

void __wrap__exit(int status) {
    __gcov_dump();
    __real__exit(status);
}

int __wrap_raise(int signo) {
    __gcov_dump();
    return __real_raise(signo);
}

// Only a child's death by SIGKILL is softened; a stopped one is woken so that it takes it.
int __wrap_kill(pid_t pid, int signo) {
    if (signo != SIGKILL || pid <= 0) return __real_kill(pid, signo);
    const int result = __real_kill(pid, SIGTERM);
    __real_kill(pid, SIGCONT);
    return result;
}

static void writeProfileAndDie(int signo) {
    __gcov_dump();
    signal(signo, SIG_DFL);
    __real_raise(signo);
}

// A process that handles SIGTERM itself (the host, through a signalfd) keeps its own way.
__attribute__((constructor)) void oxa_coverage_install(void) {
    struct sigaction old;
    if (sigaction(SIGTERM, NULL, &old) == 0 && old.sa_handler == SIG_DFL) {
        signal(SIGTERM, writeProfileAndDie);
    }
}
