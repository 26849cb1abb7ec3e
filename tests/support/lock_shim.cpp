// Preloaded into a run of the program (LD_PRELOAD) to take the lock of its first new file in
// the moment between its making and the run's own lock, as another user can on a file system
// without permissions (FAT, SMB, vboxsf mounted 0777), where anyone may open anyone's file.
// The lock is held, from a second open of the file, until the process ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstring>

namespace {

int (*real_openat)(int, const char*, int, ...);
bool taken;

__attribute__((constructor)) void find_the_real_call() {
    real_openat = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
}

int opened(int dir, const char* name, int flags, mode_t mode) {
    const int fd = real_openat(dir, name, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0 && std::strstr(name, ".velmora-") != nullptr && !taken) {
        taken = true;
        const int other = real_openat(dir, name, O_RDONLY | O_CLOEXEC);
        if (other >= 0) flock(other, LOCK_EX | LOCK_NB);  // kept open: the lock stays taken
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

int openat64(int dir, const char* name, int flags, ...) __attribute__((alias("openat")));

}  // extern "C"
