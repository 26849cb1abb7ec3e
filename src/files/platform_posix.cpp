// The file system, console and stop signals of POSIX systems. The only file of the library
// that calls the system.
//
// Plain POSIX calls, and where the system has them, Linux's: each of those stands behind a
// VELMORA_HAVE_ macro that the build sets from what it finds (a build with
// VELMORA_PLAIN_POSIX sets none, as on macOS and the BSDs), beside the plain path it replaces.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if VELMORA_HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif
#if !VELMORA_HAVE_EXECUTABLE_START
#include <dlfcn.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_system.h"
#include "platform_process.h"

#if VELMORA_HAVE_EXECUTABLE_START
// Defined by the GNU linkers and LLVM's at the first byte of the loaded program image.
extern "C" const char __executable_start[];  // NOLINT(bugprone-reserved-identifier)
#endif

namespace files {

using models::Console;
using models::EInOutError;
using models::Error;
using models::PathParts;

std::uintptr_t code_offset(const void* address) noexcept {
#if VELMORA_HAVE_EXECUTABLE_START
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(&__executable_start[0]);
#else
    // The loader knows where the image that holds the address starts (Mach-O has no
    // __executable_start); where it cannot tell, the address as it is.
    Dl_info image{};
    if (::dladdr(address, &image) == 0 || image.dli_fbase == nullptr) return reinterpret_cast<std::uintptr_t>(address);
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(image.dli_fbase);
#endif
}

namespace {

// errno onto the rows of the message table; every other number is shown as it is.
EInOutError io_error(int error_number, const void* where = models::current_code_address()) {
    switch (error_number) {
        case ENOENT: return EInOutError(EInOutError::FILE_NOT_FOUND, where);
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return EInOutError(EInOutError::INVALID_FILENAME, where);
        case EMFILE:
        case ENFILE: return EInOutError(EInOutError::TOO_MANY_OPEN_FILES, where);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
        case EBUSY: return EInOutError(EInOutError::ACCESS_DENIED, where);  // a mount point, say
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return EInOutError(EInOutError::DISK_FULL, where);
        default: return EInOutError::system(error_number, where);
    }
}

// A write that failed: EFBIG is the file-size limit of the process (ulimit -f), since
// SIGXFSZ is ignored, and "Disk full" alone would send the user to a disk that has room.
[[noreturn]] void raise_write_error(int error_number, const void* where = models::current_code_address()) {
    const EInOutError error = io_error(error_number, where);
    struct ::rlimit limit {};
    if (error_number != EFBIG || ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) throw error;
    const auto bytes = static_cast<unsigned long long>(limit.rlim_cur);
    const std::string size = bytes % (1ULL << 20) == 0 && bytes > 0 ? std::to_string(bytes >> 20) + " MiB"
                             : bytes % 1024 == 0 && bytes > 0       ? std::to_string(bytes >> 10) + " KiB"
                                                                    : std::to_string(bytes) + " bytes";
    throw EInOutErrorWithCause(error, "the file-size limit (ulimit -f) of " + size +
                                          " was reached, not the end of the disk: raise the limit (ulimit -f "
                                          "unlimited) and convert again");
}

// A refusal of access as AccessDenied, with its cause in words; any other failure as io_error
// has it. denied is what EACCES means for the call at hand.
[[noreturn]] void refuse(int error_number, const char* denied, const void* where = models::current_code_address()) {
    switch (error_number) {
        case EACCES: throw AccessDenied(denied, where);
        case EPERM: throw AccessDenied("the system does not permit it", where);
        case EROFS: throw AccessDenied("the file system is read-only", where);
        case EISDIR: throw AccessDenied("it is a folder", where);
        case ETXTBSY: throw AccessDenied("it is a running program's file", where);
        case EBUSY: throw AccessDenied("it is in use by the system", where);
        default: throw io_error(error_number, where);
    }
}

int descriptor(FileHandle file) { return static_cast<int>(file); }

FileStatus status_of(const struct ::stat& st) {
    FileStatus s;
    s.kind = S_ISREG(st.st_mode)   ? FileStatus::Kind::Regular
             : S_ISDIR(st.st_mode) ? FileStatus::Kind::Directory
             : S_ISLNK(st.st_mode) ? FileStatus::Kind::Link
                                   : FileStatus::Kind::Other;
    s.read_only = (st.st_mode & 0222) == 0;
    s.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);  // never set-id or sticky bits
    s.owner = static_cast<std::uint32_t>(st.st_uid);
    s.group = static_cast<std::uint32_t>(st.st_gid);
    s.guards_links = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
    s.volume = static_cast<std::uint64_t>(st.st_dev);
    s.index = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.occupied = static_cast<std::int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units everywhere
    return s;
}

bool same_file(const struct ::stat& a, const struct ::stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int descriptor(FolderHandle folder) { return static_cast<int>(static_cast<std::intptr_t>(folder)); }
FolderHandle held(int fd) { return static_cast<FolderHandle>(fd); }

#if !VELMORA_HAVE_O_PATH
// Whether a name shows the object that an earlier look at it saw.
bool same_object(int folder, const char* name, const struct ::stat& looked) {
    struct ::stat now {};
    return ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(looked, now) &&
           (looked.st_mode & S_IFMT) == (now.st_mode & S_IFMT) && looked.st_uid == now.st_uid;
}
#endif

#if VELMORA_HAVE_PROC
// The name under which /proc shows an open descriptor's file itself: opened, or looked at,
// it reaches that file whatever has become of the names that led to it.
struct ProcName {
    explicit ProcName(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};
#endif

#if VELMORA_HAVE_LINUX_XATTR && VELMORA_HAVE_O_PATH
// The POSIX access list, which sed -i and cp -p keep: the permission bits alone would lose
// its named users and give the group the list's mask.
const char* const ACCESS_LIST = "system.posix_acl_access";

// The access list of the file that fd holds (O_PATH), which fgetxattr does not take: read
// through its /proc name, or where there is no /proc, through the name it was found at, once
// that shows the same file. Empty where the file has none or the file system keeps none.
std::string access_list_of(int fd, int folder, const char* name) {
    std::string list(512, '\0');
    int reopened = -1;
#if VELMORA_HAVE_PROC
    const ProcName proc(fd);
#endif
    for (;;) {
#if VELMORA_HAVE_PROC
        const ssize_t length = reopened >= 0 ? ::fgetxattr(reopened, ACCESS_LIST, &list[0], list.size())
                                             : ::getxattr(proc.text, ACCESS_LIST, &list[0], list.size());
#else
        if (reopened < 0) errno = ENOENT;  // as where /proc is missing: by its name at once
        const ssize_t length = reopened >= 0 ? ::fgetxattr(reopened, ACCESS_LIST, &list[0], list.size()) : -1;
#endif
        const int error = errno;
        if (length >= 0) {
            list.resize(static_cast<std::size_t>(length));
            break;
        }
        if (error == ERANGE) {
            list.resize(2 * list.size());
            continue;
        }
        if (error == ENOENT && reopened < 0) {  // no /proc here
            // Opened without following a link and without waiting: the file looked at was a
            // regular one, and what stands at its name now is read only if it is that file.
            reopened = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct ::stat looked {};
            struct ::stat now {};
            if (reopened >= 0 && ::fstat(fd, &looked) == 0 && ::fstat(reopened, &now) == 0 && same_file(looked, now))
                continue;
            if (reopened >= 0) ::close(reopened);
            throw EInOutError(EInOutError::ACCESS_DENIED);  // the name has changed hands meanwhile
        }
        list.clear();  // none (ENODATA), no lists here (ENOTSUP)
        break;
    }
    if (reopened >= 0) ::close(reopened);
    return list;
}

void set_access_list_of(int fd, const std::string& list) {
    if (list.empty()) {
        // None: what the folder's default list gave the new file goes, and its bits alone speak.
        if (::fremovexattr(fd, ACCESS_LIST) != 0 && errno != ENODATA && errno != ENOTSUP) throw io_error(errno);
        return;
    }
    if (::fsetxattr(fd, ACCESS_LIST, list.data(), list.size(), 0) != 0 && errno != ENOTSUP) throw io_error(errno);
}
#else
// Without Linux's extended attributes (and O_PATH to read them through) the permission bits
// alone are kept: a file's access list is read as none.
std::string access_list_of(int, int, const char*) { return std::string(); }
void set_access_list_of(int, const std::string&) {}
#endif

// Whether the caller may write the file that fd holds, asked of that file itself; where the
// system cannot ask of a descriptor, of the name it was found at, once that shows to be the
// same file still.
bool may_write(int fd, int folder, const char* name, const struct ::stat& looked) {
#if VELMORA_HAVE_O_PATH
    (void)folder, (void)name, (void)looked;
    if (::faccessat(fd, "", W_OK, AT_EMPTY_PATH) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#if VELMORA_HAVE_PROC
    // A kernel before faccessat2 (5.8): through the file's /proc name, or by its bits alone.
    const ProcName proc(fd);
    return ::access(proc.text, W_OK) == 0 || errno == ENOENT;
#else
    return true;
#endif
#else
    (void)fd;
    const bool writable = ::faccessat(folder, name, W_OK, 0) == 0;
    if (!same_object(folder, name, looked)) throw EInOutError(EInOutError::ACCESS_DENIED);  // it changed hands
    return writable;
#endif
}

// A link's text: of the link that fd holds, where the system reads a link through a
// descriptor of its own (an empty name with O_PATH), so that the link looked at is the link
// read; elsewhere by its name, and only if the name still shows that link afterwards.
std::string link_text(int fd, int folder, const char* name, const struct ::stat& looked) {
    std::string target(256, '\0');
    for (;;) {
#if VELMORA_HAVE_O_PATH
        (void)folder, (void)name, (void)looked;
        const ssize_t length = ::readlinkat(fd, "", &target[0], target.size());
#else
        (void)fd;
        const ssize_t length = ::readlinkat(folder, name, &target[0], target.size());
#endif
        if (length < 0) throw io_error(errno);
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
#if !VELMORA_HAVE_O_PATH
            if (!same_object(folder, name, looked)) throw EInOutError(EInOutError::ACCESS_DENIED);
#endif
            return target;
        }
        target.resize(2 * target.size());  // cut short: ask again with more room
    }
}

// Whether fd is a regular file. It is closed when it is not, and when its status cannot be
// read, which is raised.
bool regular_or_closed(int fd) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw io_error(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    return true;
}

#if VELMORA_HAVE_O_PATH
// A descriptor that reaches a file or folder without opening it for reading or writing.
constexpr int LOOK_ONLY = O_PATH;
#else
// A held folder is an open one without O_PATH, which needs the right to read it.
constexpr int LOOK_ONLY = O_RDONLY;
#endif

// Locks as flock(2) takes them: a whole-file lock that belongs to the open file, that every
// process on this machine sees whatever PID namespace it is in, and that NFS carries to the
// server for the other machines. Never waited for: a lock someone holds is an answer.
bool take_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Every signal whose default action ends the process and that comes from outside it (a user,
// a supervisor, timeout, ulimit -t, a power monitor, kill with any number): each removes the
// new file first. SIGPIPE and SIGXFSZ are ignored instead, as failed writes
// (install_interrupt_cleanup); SIGKILL cannot be caught.
constexpr int STOP_SIGNALS[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
#if defined(__linux__)
    SIGIO,  // the BSDs and macOS ignore it by default
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// And those that the process's own faults raise, which end it as well, and that anyone may
// send it too. A handler that was there before the program's (a sanitizer's) stays. They are
// held back with the others, so that one sent in those moments waits for the handler to know
// the file; a fault of the few system calls made meanwhile would end the process at once.
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

// The stops and the faults, with the real-time signals, whose numbers the C library tells
// only as the program runs.
void add_stops(sigset_t& set) {
    for (const int signal_number : STOP_SIGNALS) sigaddset(&set, signal_number);
    for (const int signal_number : FAULT_SIGNALS) sigaddset(&set, signal_number);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
#endif
}

// The new file of the run in progress, for the stop handler: its name in the held folder.
// The handler reads the copy only once the flag says that the copy is whole.
int pending_folder = -1;
char pending_name[255 + 1];
volatile std::sig_atomic_t pending_set = 0;
int pending_file = -1;  // its descriptor: its rename, removal or close ends the handler's claim

// Runs with every stop held back (install_interrupt_cleanup), and removes the name once: a
// second stop that ran it again would remove whatever file has taken the name since, another
// run's new file among them.
extern "C" void remove_pending_and_stop(int signal_number) {
    if (pending_set) {
        pending_set = 0;
        ::unlinkat(pending_folder, pending_name, 0);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Called with the stops held back, so that the handler never sees half a name.
void set_pending(int folder, const std::string& name, int file) noexcept {
    pending_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (name.size() >= sizeof pending_name) return;
    pending_folder = folder;
    pending_file = file;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_set = 1;
}

// Ends the handler's claim when file is the one it holds: once the file is renamed, removed or
// closed, the name may be another run's.
void clear_pending(int file) noexcept {
    if (!pending_set || file != pending_file) return;
    pending_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_file = -1;
}

// The stops held back while a new file is made and handed to the stop handler, and while it
// is renamed or removed and taken from it: a stop between the two steps would leave the file
// with no one to remove it, or remove a name that is no longer the run's. A stop that comes
// meanwhile is delivered once they are let go, to a handler that knows what it may remove;
// what the mask was (and what is ignored) stays as it was.
}  // namespace

void leave_stops_to_other_threads() noexcept {
    // The stops alone: a fault signal belongs to the thread that raised it.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal_number : STOP_SIGNALS) sigaddset(&stops, signal_number);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&stops, signal_number);
#endif
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

namespace {

class StopsHeldBack {
public:
    StopsHeldBack() {
        sigset_t stops;
        sigemptyset(&stops);
        add_stops(stops);
        const int error = ::pthread_sigmask(SIG_BLOCK, &stops, &before_);
        if (error != 0) throw io_error(error);
    }
    ~StopsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    StopsHeldBack(const StopsHeldBack&) = delete;
    StopsHeldBack& operator=(const StopsHeldBack&) = delete;

private:
    sigset_t before_;
};

class PosixFileSystem final : public FileSystem {
public:
    bool concurrent_reads() const override { return true; }  // pread, and ReadFile at an offset

    FileStatus status(const std::string& path) override {
        struct ::stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
            throw io_error(errno);  // a folder that may not be searched is no proof that nothing is there
        }
        return status_of(st);
    }

    FileStatus status(FileHandle file) override {
        struct ::stat st {};
        if (::fstat(descriptor(file), &st) != 0) throw io_error(errno);
        return status_of(st);
    }

    PathParts split_folder(const std::string& path) override {
        // Only '/' separates folders here: a ':' or '\\' is part of a name like any letter.
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) return {std::string(), path};
        return {path.substr(0, slash + 1), path.substr(slash + 1)};
    }

    std::uint32_t caller() override { return static_cast<std::uint32_t>(::geteuid()); }

    bool open_input(const std::string& path, FileHandle& file) override {
#if VELMORA_HAVE_O_PATH
        // O_PATH reaches the file without opening it: a named pipe's writer does not wake, a
        // device is not started. Only a regular file is then opened for reading, and it is
        // that very file, through its /proc name.
        const int looked = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (looked < 0) refuse(errno, "you may not look at it");
        if (!regular_or_closed(looked)) return false;
#if VELMORA_HAVE_PROC
        const ProcName proc(looked);
        int fd = ::open(proc.text, O_RDONLY | O_CLOEXEC | O_NOCTTY);
#else
        errno = ENOENT;
        int fd = -1;
#endif
        // No /proc here: by name once more, without waiting for a pipe's writer, and read only
        // once it shows to be a regular file too.
        if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        const int error = errno;
        ::close(looked);
#else
        // Looked at by name first, so that a pipe or a device standing there is never opened;
        // then opened without waiting for a pipe's writer, should one have taken the name
        // meanwhile, and read only once it shows to be a regular file.
        struct ::stat st {};
        if (::stat(path.c_str(), &st) != 0) throw io_error(errno);
        if (!S_ISREG(st.st_mode)) return false;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        const int error = errno;
#endif
        if (fd < 0) refuse(error, "you may not read it");
        if (!regular_or_closed(fd)) return false;
        file = fd;
        return true;
    }

    std::size_t read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::pread(descriptor(file), data, size, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw io_error(errno);
        }
    }

    PathNames path_names(const std::string& path) override { return slash_separated_names(path); }

    FolderHandle open_start(const std::string& path) override {
        const int fd = ::open(!path.empty() && path[0] == '/' ? "/" : ".", LOOK_ONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw io_error(errno);
        return held(fd);
    }

    Found look_up(FolderHandle folder, const std::string& name, Look look) override {
        // One look at whatever stands there, never followed: every answer below is of that one
        // object. With O_PATH it is a descriptor of it, never opened for reading or writing;
        // without, a folder on the way is opened as the folder it is (O_NOFOLLOW and
        // O_DIRECTORY refuse anything else), and anything else is looked at by its name.
        Found found;
        const int dir = descriptor(folder);
        int fd = -1;
        struct ::stat st {};
#if VELMORA_HAVE_O_PATH
        fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return found;
            throw io_error(errno);
        }
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            throw io_error(error);
        }
#else
        if (look == Look::Part)
            fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int not_entered = errno;
        if (fd >= 0) {
            if (::fstat(fd, &st) != 0) {
                const int error = errno;
                ::close(fd);
                throw io_error(error);
            }
        } else if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return found;
            throw io_error(errno);
        } else if (S_ISDIR(st.st_mode) && look == Look::Part) {
            throw io_error(not_entered);  // a folder that may be searched but not read cannot be held
        }
#endif
        found.status = status_of(st);
        try {
            if (S_ISLNK(st.st_mode)) {
                found.link = link_text(fd, dir, name.c_str(), st);
            } else if (S_ISDIR(st.st_mode) && look == Look::Part) {
                found.entered = true;
                found.folder = held(fd);
                return found;
            } else if (S_ISREG(st.st_mode) && look == Look::Target) {
                // Another user's file that this process may not write must not be replaced
                // either, as a rename in a shared folder would allow.
                if (!found.status.read_only && !may_write(fd, dir, name.c_str(), st)) found.status.read_only = true;
                found.access_list = access_list_of(fd, dir, name.c_str());
            }
        } catch (const Error&) {
            if (fd >= 0) ::close(fd);
            throw;
        }
        if (fd >= 0) ::close(fd);
        return found;
    }

    FileStatus status(FolderHandle folder) override {
        struct ::stat st {};
        if (::fstat(descriptor(folder), &st) != 0) throw io_error(errno);
        return status_of(st);
    }

    // A held folder's descriptor holds nothing that a failed close could lose.
    void close(FolderHandle folder) noexcept override { ::close(descriptor(folder)); }

    FolderHandle make_folder(FolderHandle folder, const std::string& name) override {
        const int dir = descriptor(folder);
        // The process's mask decides its bits, as for mkdir -p; one that is there already is
        // taken as it is, and only a folder itself: O_NOFOLLOW and O_DIRECTORY refuse a link.
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) throw io_error(errno);
        const int fd = ::openat(dir, name.c_str(), LOOK_ONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            struct ::stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) throw EInOutError(EInOutError::ACCESS_DENIED);
                if (!S_ISDIR(st.st_mode)) throw EInOutError(EInOutError::INVALID_FILENAME);
            }
            throw io_error(error);
        }
        struct ::stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            ::close(fd);
            throw EInOutError(EInOutError::INVALID_FILENAME);
        }
        return held(fd);
    }

    std::vector<FolderEntry> list_folder(FolderHandle folder) override {
        // The held descriptor may be one that cannot be read (O_PATH): "." in it is the same
        // folder, opened for reading.
        const int fd = ::openat(descriptor(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw io_error(errno);
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) {
            const int error = errno;
            ::close(fd);
            throw io_error(error);
        }
        std::vector<FolderEntry> entries;
        try {
            for (;;) {
                errno = 0;
                const struct ::dirent* entry = ::readdir(listing);
                if (entry == nullptr) {
                    if (errno != 0) throw io_error(errno);
                    break;
                }
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                // Looked at by itself, never followed: what the listing's type says is not
                // kept by every file system.
                struct ::stat st {};
                FolderEntry found{name, FileStatus::Kind::Missing};
                if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) found.kind = status_of(st).kind;
                else if (errno != ENOENT) throw io_error(errno);
                if (found.kind != FileStatus::Kind::Missing) entries.push_back(std::move(found));
            }
        } catch (...) {
            ::closedir(listing);
            throw;
        }
        ::closedir(listing);
        return entries;
    }

    bool create_new(FolderHandle folder, const std::string& name, FileHandle& file) override {
        const StopsHeldBack held_back;
        // O_EXCL refuses any name that exists, a planted link included; 0600 keeps the new
        // content from everyone else until the run gives it the older output's bits.
        const int dir = descriptor(folder);
        const int fd =
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (errno == EEXIST) return false;
            refuse(errno, "you may not write in that folder");
        }
        // Never waited for, with the stops held back: whoever took the lock between the create
        // and now (a clean-up that took the file for a leftover, or on a file system without
        // permissions anyone at all) makes the name taken, and the run goes on to the next.
        // The file stays, for a later run to remove once no one holds it. After the lock, the
        // name must still be this file, or a clean-up took it for a leftover and removed it.
        // A file system without locks keeps every leftover instead.
        if (!take_lock(fd) && errno == EWOULDBLOCK) {
            ::close(fd);
            return false;
        }
        struct ::stat mine {};
        struct ::stat named {};
        if (::fstat(fd, &mine) != 0 || ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(mine, named)) {
            ::close(fd);
            return false;
        }
        set_pending(dir, name, fd);
        file = fd;
        return true;
    }

    Lock lock_existing(FolderHandle folder, const std::string& name, FileHandle& file) override {
        const int dir = descriptor(folder);
        struct ::stat named {};
        if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Lock::Missing : Lock::InUse;
        // A second name is someone's way to the file: removing this one would take a link
        // from a file that is not a dead run's leftover, whoever owns it.
        if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || named.st_nlink != 1) return Lock::InUse;
        int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EROFS))  // a dead run had given it read-only bits
            fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? Lock::Missing : Lock::InUse;
        struct ::stat opened {};
        if (::fstat(fd, &opened) != 0 || !same_file(opened, named) || !take_lock(fd)) {
            ::close(fd);
            return Lock::InUse;
        }
        // Locked now, but the name may have passed to another file before the lock was taken,
        // or the file gained a name.
        if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(opened, named) ||
            named.st_nlink != 1) {
            ::close(fd);
            return Lock::InUse;
        }
        file = fd;
        return Lock::Taken;
    }

    std::size_t write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        for (;;) {
            const ssize_t put = ::pwrite(descriptor(file), data, size, static_cast<off_t>(offset));
            if (put >= 0) return static_cast<std::size_t>(put);
            if (errno != EINTR) raise_write_error(errno);
        }
    }

    void set_permissions(FileHandle file, std::uint32_t permissions) override {
        if (::fchmod(descriptor(file), static_cast<mode_t>(permissions & 0777)) != 0) throw io_error(errno);
    }

    bool set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) override {
        if (::fchown(descriptor(file), static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0) return true;
        // EINVAL: an owner that a user namespace (a rootless container) has no id for.
        if (errno == EPERM || errno == EINVAL) return false;
        throw io_error(errno);
    }

    void set_access_list(FileHandle file, const std::string& list) override {
        set_access_list_of(descriptor(file), list);
    }

    std::uint32_t new_file_permissions() override {
        // The mask can only be read by setting it; the program has one thread, and sets it back at once.
        static const std::uint32_t permissions = [] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return static_cast<std::uint32_t>(0666 & ~mask);
        }();
        return permissions;
    }

    std::int64_t copy_range(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                            std::int64_t size) override {
#if VELMORA_HAVE_COPY_FILE_RANGE
        auto in = static_cast<off_t>(from_offset);
        auto out = static_cast<off_t>(to_offset);
        for (;;) {
            const ssize_t moved =
                ::copy_file_range(descriptor(from), &in, descriptor(to), &out, static_cast<std::size_t>(size), 0);
            if (moved >= 0) return moved;
            switch (errno) {
                case EINTR: continue;
                // Not between these files or on this system: the caller copies them itself.
                case EXDEV:
                case EOPNOTSUPP:
                case ENOSYS:
                case EINVAL:
                case EBADF:
                case EPERM: return COPY_REFUSED;
                default: raise_write_error(errno);
            }
        }
#else
        (void)from, (void)from_offset, (void)to, (void)to_offset, (void)size;
        return COPY_REFUSED;  // plain POSIX has no copy inside the system: the run copies
#endif
    }

    void reserve(FileHandle file, std::int64_t size) override {
#if VELMORA_HAVE_FALLOCATE
        // The length stays what has been written, so that a file cut short by a failure never
        // looks whole.
        if (size <= 0 || ::fallocate(descriptor(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return;
        // Not every file system reserves; the writes then find the room as they go.
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) throw io_error(errno);
#else
        // posix_fallocate would set the length as well, and a file cut short by a failure
        // would look whole: the writes find the room as they go.
        (void)file, (void)size;
#endif
    }

    void start_writeback(FileHandle file) override {
#if VELMORA_HAVE_SYNC_FILE_RANGE
        if (::sync_file_range(descriptor(file), 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return;
        if (errno != ESPIPE && errno != ENOSYS && errno != EINVAL) throw io_error(errno);
#else
        (void)file;  // plain POSIX cannot start a write-back without waiting for it: the flush does it all
#endif
    }

    void flush(FileHandle file) override {
        if (::fsync(descriptor(file)) != 0) throw io_error(errno);
    }

    void close(FileHandle file) override {
        // Unlocked, the name could be another run's before a stop came.
        clear_pending(descriptor(file));
        // The descriptor is gone whatever close says (EINTR included), so it is never retried.
        if (::close(descriptor(file)) != 0 && errno != EINTR) throw io_error(errno);
    }

    // With the stops held back: one between the rename (or the removal) and the end of the
    // handler's claim would remove the output, or a name that may be another run's by then.
    void replace(FileHandle file, FolderHandle folder, const std::string& from, const std::string& to) override {
        const StopsHeldBack held_back;
        if (::renameat(descriptor(folder), from.c_str(), descriptor(folder), to.c_str()) != 0)
            refuse(errno, "you may not write in its folder");
        clear_pending(descriptor(file));
    }

    void remove_open(FileHandle file, FolderHandle folder, const std::string& name) override {
        const StopsHeldBack held_back;
        if (::unlinkat(descriptor(folder), name.c_str(), 0) != 0) throw io_error(errno);
        clear_pending(descriptor(file));
    }

    bool hold_for_flush(FolderHandle folder, FolderHandle& flushable) override {
        // The held descriptor may not be one that can be flushed (O_PATH); "." in it is the
        // same folder, opened for reading, which needs the right to read it.
        const int fd = ::openat(descriptor(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EACCES) return false;
            throw io_error(errno);
        }
        flushable = held(fd);
        return true;
    }

    void flush(FolderHandle folder) override {
        // Some file systems cannot flush a folder (EINVAL): they keep their names some other way.
        if (::fsync(descriptor(folder)) != 0 && errno != EINVAL) throw io_error(errno);
    }
};

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            raise_write_error(errno);
        }
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += static_cast<std::size_t>(put);
    }
}

class PosixConsole final : public Console {
public:
    void write_line(const std::string& line) override { write_all(STDOUT_FILENO, shown(out_terminal_, line) + "\n"); }

    void write_fields(const std::vector<std::string>& fields) override {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + shown(out_terminal_, fields[i]);
        write_all(STDOUT_FILENO, line + "\n");
    }

    void wait_for_line() override {
        // Only a person at a terminal is waited for: from a pipe or a file, the line is meant
        // for someone else (the next name of a `while read` loop), and is left to them.
        if (::isatty(STDIN_FILENO) != 1) return;
        // A byte at a time, so that exactly one line is taken from an input that others share.
        for (;;) {
            char c = 0;
            const ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got == 0 || (got == 1 && c == '\n')) return;
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno == EBADF) return;  // no standard input at all: as at its end
                throw io_error(errno);
            }
        }
    }

    void write_warning(const std::string& line) override {
        try {
            write_all(STDERR_FILENO, shown(err_terminal_, line) + "\n");
        } catch (const EInOutError&) {
            // dropped: a warning never changes how the run ends
        }
    }

private:
    static std::string shown(bool terminal, const std::string& line) {
        return terminal ? shown_on_terminal(line) : line;
    }
    const bool out_terminal_ = ::isatty(STDOUT_FILENO) == 1;
    const bool err_terminal_ = ::isatty(STDERR_FILENO) == 1;
};

}  // namespace

FileSystem& platform_files() {
    static PosixFileSystem files;
    return files;
}

Console& platform_console() {
    static PosixConsole console;
    return console;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));  // the words as the system passed them
}

void install_interrupt_cleanup() {
    struct ::sigaction stop {};
    stop.sa_handler = remove_pending_and_stop;
    sigemptyset(&stop.sa_mask);
    add_stops(stop.sa_mask);
    const auto handle = [&stop](int signal_number, bool only_by_default) {
        // A stop the caller chose to ignore (nohup, a background job of a script) stays
        // ignored, as the caller asked; the others remove the new file first.
        struct ::sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
        if (only_by_default && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) return;
        ::sigaction(signal_number, &stop, nullptr);
    };
    for (const int signal_number : STOP_SIGNALS) handle(signal_number, false);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) handle(signal_number, false);
#endif
    for (const int signal_number : FAULT_SIGNALS) handle(signal_number, true);
    // A closed pipe on standard output is then a failed write, reported like any other; and a
    // file-size limit (ulimit -f) makes the write fail with EFBIG instead of killing the run
    // with its new file left behind.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

std::string program_file_name(const std::string& typed) {
#if VELMORA_HAVE_PROC
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());  // Linux's name for it
    if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
        path.resize(static_cast<std::size_t>(length));
        return path;
    }
#endif
    // The name it was started by, its links resolved: as typed when it holds a folder, or
    // where the shell found it on the PATH.
    std::string found = typed;
    if (typed.find('/') == std::string::npos) {
        found.clear();
        const char* const search = std::getenv("PATH");
        for (std::string rest = search != nullptr ? search : ""; found.empty() && !rest.empty();) {
            const std::size_t colon = rest.find(':');
            const std::string folder = rest.substr(0, colon);
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + typed;
            struct ::stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                found = candidate;
        }
    }
    char resolved[PATH_MAX];
    if (found.empty() || ::realpath(found.c_str(), resolved) == nullptr) return typed;
    return resolved;
}

// The shell has expanded any pattern before the program starts.
bool names_several_files(const std::string&) { return false; }
std::size_t files_matching(const std::string&, std::size_t) { return 0; }

// A terminal stays open when the program ends.
void hold_own_console(Console&) noexcept {}

void show_progress(const std::string& line) noexcept {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (!terminal) return;
    struct ::winsize size {};
    std::size_t width = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) width = size.ws_col;
    std::string shown = shown_on_terminal(line);
    // One column short of the width, so that the terminal never wraps it to a second line.
    if (shown.size() >= width) shown.resize(width - 1);
    try {
        write_all(STDERR_FILENO, "\r" + shown + "\033[K");
    } catch (const Error&) {
        // progress that cannot be shown changes nothing of the run
    }
}

}  // namespace files
