// The calls where Linux has its own, each beside the plain POSIX path it replaces: each of
// Linux's stands behind a VELMORA_HAVE_ macro that the build sets from what it finds (a build
// with VELMORA_PLAIN_POSIX sets none, as on macOS and the BSDs). The rest of the POSIX files
// call these alone, and hold no such macro.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if VELMORA_HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>

#include "posix.h"

namespace platform {
namespace posix {

using models::EInOutError;

namespace {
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

}  // namespace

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

#if VELMORA_HAVE_O_PATH
const int LOOK_ONLY = O_PATH;
#else
const int LOOK_ONLY = O_RDONLY;
#endif

bool open_regular_input(const std::string& path, int& file) {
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

bool look_once(int dir, const char* name, FileSystem::Look look, int& fd, struct ::stat& st) {
    // With O_PATH a descriptor of the object, never opened for reading or writing; without,
    // a folder on the way is opened as the folder it is (O_NOFOLLOW and O_DIRECTORY refuse
    // anything else), and anything else is looked at by its name.
    fd = -1;
#if VELMORA_HAVE_O_PATH
    (void)look;
    fd = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        throw io_error(errno);
    }
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw io_error(error);
    }
#else
    if (look == FileSystem::Look::Part)
        fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int not_entered = errno;
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            throw io_error(error);
        }
    } else if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        throw io_error(errno);
    } else if (S_ISDIR(st.st_mode) && look == FileSystem::Look::Part) {
        throw io_error(not_entered);  // a folder that may be searched but not read cannot be held
    }
#endif
    return true;
}

std::int64_t copy_range(int from, std::int64_t from_offset, int to, std::int64_t to_offset, std::int64_t size) {
#if VELMORA_HAVE_COPY_FILE_RANGE
    auto in = static_cast<off_t>(from_offset);
    auto out = static_cast<off_t>(to_offset);
    for (;;) {
        const ssize_t moved = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size), 0);
        if (moved >= 0) return moved;
        switch (errno) {
            case EINTR: continue;
            // Not between these files or on this system: the caller copies them itself.
            case EXDEV:
            case EOPNOTSUPP:
            case ENOSYS:
            case EINVAL:
            case EBADF:
            case EPERM: return FileSystem::COPY_REFUSED;
            default: raise_write_error(errno);
        }
    }
#else
    (void)from, (void)from_offset, (void)to, (void)to_offset, (void)size;
    return FileSystem::COPY_REFUSED;  // plain POSIX has no copy inside the system: the run copies
#endif
}

void reserve(int fd, std::int64_t size) {
#if VELMORA_HAVE_FALLOCATE
    // The length stays what has been written, so that a file cut short by a failure never
    // looks whole.
    if (size <= 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return;
    // Not every file system reserves; the writes then find the room as they go.
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) throw io_error(errno);
#else
    // posix_fallocate would set the length as well, and a file cut short by a failure
    // would look whole: the writes find the room as they go.
    (void)fd, (void)size;
#endif
}

void start_writeback(int fd) {
#if VELMORA_HAVE_SYNC_FILE_RANGE
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return;
    if (errno != ESPIPE && errno != ENOSYS && errno != EINVAL) throw io_error(errno);
#else
    (void)fd;  // plain POSIX cannot start a write-back without waiting for it: the flush does it all
#endif
}

bool own_program_file(std::string& found) {
#if VELMORA_HAVE_PROC
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());  // Linux's name for it
    if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
        path.resize(static_cast<std::size_t>(length));
        found = path;
        return true;
    }
#else
    (void)found;
#endif
    return false;
}

}  // namespace posix
}  // namespace platform
