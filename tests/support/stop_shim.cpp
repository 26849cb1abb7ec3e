// Preloaded into a run of the program (LD_PRELOAD) to stop it at the two moments no test can
// time from outside: SIGINT the moment its new file is made, and SIGTERM from inside the stop
// handler, right after the handler's removal of that name, once another run has taken the name
// (the shim makes that run's file there). The second stop must find the name no longer the
// run's: the other run's file stays.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstring>

namespace {

int (*real_openat)(int, const char*, int, ...);
int (*real_unlinkat)(int, const char*, int);
volatile sig_atomic_t stage;

// Looked up before main, since the handler must not call dlsym.
__attribute__((constructor)) void find_the_real_calls() {
    real_openat = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
    real_unlinkat = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
}

bool is_new_file(const char* name) { return std::strstr(name, ".velmora-") != nullptr; }

int opened(int dir, const char* name, int flags, mode_t mode) {
    const int fd = real_openat(dir, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && is_new_file(name) && stage == 0) {
        stage = 1;
        raise(SIGINT);
    }
    return fd;
}

}  // namespace

extern "C" {

int openat(int dir, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list more;
        va_start(more, flags);
        mode = static_cast<mode_t>(va_arg(more, int));
        va_end(more);
    }
    return opened(dir, name, flags, mode);
}

// The same call under its large-file name, which some builds of the C library take.
int openat64(int dir, const char* name, int flags, ...) __attribute__((alias("openat")));

int unlinkat(int dir, const char* name, int flags) {
    const int result = real_unlinkat(dir, name, flags);
    if (result == 0 && is_new_file(name) && stage == 1) {
        stage = 2;
        static const char other[] = "another run's new file\n";
        const int fd = real_openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const ssize_t put = write(fd, other, sizeof other - 1);
            (void)put;  // the test reads what stands there
            close(fd);
        }
        raise(SIGTERM);
    }
    return result;
}

}  // extern "C"
