// The file system of POSIX systems: the only code that calls the system for a file there.
// Plain POSIX calls throughout; where Linux has calls of its own, they are asked of
// linux_extras.cpp, which keeps each beside the plain path it replaces.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "file_system.h"
#include "posix.h"

namespace platform {
namespace posix {

using files::AccessDenied;
using files::EInOutErrorWithCause;
using models::EInOutError;
using models::Error;
using models::PathParts;

// errno onto the rows of the message table; every other number is shown as it is.
EInOutError io_error(int error_number, const void* where) {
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
[[noreturn]] void raise_write_error(int error_number, const void* where) {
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
[[noreturn]] void refuse(int error_number, const char* denied, const void* where) {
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

}  // namespace posix

namespace {

using namespace posix;

// Locks as flock(2) takes them: a whole-file lock that belongs to the open file, that every
// process on this machine sees whatever PID namespace it is in, and that NFS carries to the
// server for the other machines. Never waited for: a lock someone holds is an answer.
bool take_lock(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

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
        int fd = -1;
        if (!open_regular_input(path, fd)) return false;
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

    PathNames path_names(const std::string& path) override { return files::slash_separated_names(path); }

    FolderHandle open_start(const std::string& path) override {
        const int fd = ::open(!path.empty() && path[0] == '/' ? "/" : ".", LOOK_ONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw io_error(errno);
        return held(fd);
    }

    Found look_up(FolderHandle folder, const std::string& name, Look look) override {
        // One look at whatever stands there, never followed: every answer below is of that one
        // object.
        Found found;
        const int dir = descriptor(folder);
        int fd = -1;
        struct ::stat st {};
        if (!look_once(dir, name.c_str(), look, fd, st)) return found;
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
        return posix::copy_range(descriptor(from), from_offset, descriptor(to), to_offset, size);
    }

    void reserve(FileHandle file, std::int64_t size) override { posix::reserve(descriptor(file), size); }

    void start_writeback(FileHandle file) override { posix::start_writeback(descriptor(file)); }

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

}  // namespace
}  // namespace platform

namespace files {

FileSystem& platform_files() {
    static platform::PosixFileSystem files;
    return files;
}

}  // namespace files
