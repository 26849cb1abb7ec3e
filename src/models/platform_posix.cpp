// The file system, console and stop signals of POSIX systems. The only file of the library
// that calls the system.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "file_system.h"

// Defined by the GNU linkers at the first byte of the loaded program image.
extern "C" const char __executable_start[];  // NOLINT(bugprone-reserved-identifier)

namespace models {

std::uintptr_t code_offset(const void* address) noexcept {
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(&__executable_start[0]);
}

namespace {

// errno onto the rows of the message table; every other number is shown as it is.
EInOutError io_error(int error_number, const void* where = current_code_address()) {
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
        case ETXTBSY: return EInOutError(EInOutError::ACCESS_DENIED, where);
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return EInOutError(EInOutError::DISK_FULL, where);
        default: return EInOutError::system(error_number, where);
    }
}

int descriptor(FileHandle file) { return static_cast<int>(file); }

FileStatus status_of(const struct ::stat& st) {
    FileStatus s;
    s.kind = S_ISREG(st.st_mode)   ? FileStatus::Kind::Regular
             : S_ISDIR(st.st_mode) ? FileStatus::Kind::Directory
                                   : FileStatus::Kind::Other;
    s.read_only = (st.st_mode & 0222) == 0;
    s.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);  // never set-id or sticky bits
    s.volume = static_cast<std::uint64_t>(st.st_dev);
    s.index = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    return s;
}

// The folder part of a path by this system's rule: everything up to its last '/'.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class PosixFileSystem final : public FileSystem {
public:
    FileStatus status(const std::string& path) override {
        struct ::stat st {};
        if (::stat(path.c_str(), &st) != 0) return FileStatus{};
        FileStatus s = status_of(st);
        // Another user's file that this process may not write must not be replaced either,
        // as a rename in a shared folder would allow.
        if (!s.read_only && ::access(path.c_str(), W_OK) != 0) s.read_only = true;
        return s;
    }

    FileStatus status(FileHandle file) override {
        struct ::stat st {};
        if (::fstat(descriptor(file), &st) != 0) throw io_error(errno);
        return status_of(st);
    }

    FileHandle open_input(const std::string& path) override {
        // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer, and is then
        // refused for what it is. A regular file reads as always.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) throw io_error(errno);
        return fd;
    }

    std::size_t read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::pread(descriptor(file), data, size, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw io_error(errno);
        }
    }

    bool create_new(const std::string& path, std::uint32_t permissions, FileHandle& file) override {
        // O_EXCL refuses any name that exists, a planted link included.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                              static_cast<mode_t>(permissions));
        if (fd < 0) {
            if (errno == EEXIST) return false;
            throw io_error(errno);
        }
        file = fd;
        return true;
    }

    std::size_t write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data,
                         std::size_t size) override {
        for (;;) {
            const ssize_t put = ::pwrite(descriptor(file), data, size, static_cast<off_t>(offset));
            if (put >= 0) return static_cast<std::size_t>(put);
            if (errno != EINTR) throw io_error(errno);
        }
    }

    void set_permissions(FileHandle file, std::uint32_t permissions) override {
        if (::fchmod(descriptor(file), static_cast<mode_t>(permissions & 0777)) != 0) throw io_error(errno);
    }

    std::int64_t copy_range(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                            std::int64_t size) override {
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
                default: throw io_error(errno);
            }
        }
    }

    void reserve(FileHandle file, std::int64_t size) override {
        if (size <= 0 || ::fallocate(descriptor(file), 0, 0, static_cast<off_t>(size)) == 0) return;
        // Not every file system reserves; the writes then find the room as they go.
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) throw io_error(errno);
    }

    void start_writeback(FileHandle file) override {
        if (::sync_file_range(descriptor(file), 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return;
        if (errno != ESPIPE && errno != ENOSYS && errno != EINVAL) throw io_error(errno);
    }

    void flush(FileHandle file) override {
        if (::fsync(descriptor(file)) != 0) throw io_error(errno);
    }

    void close(FileHandle file) override {
        // The descriptor is gone whatever close says (EINTR included), so it is never retried.
        if (::close(descriptor(file)) != 0 && errno != EINTR) throw io_error(errno);
    }

    void replace(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) throw io_error(errno);
    }

    void remove(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) throw io_error(errno);
    }

    void flush_folder_of(const std::string& path) override {
        const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw io_error(errno);
        // Some file systems cannot flush a folder (EINVAL): they keep their names some other way.
        const int result = ::fsync(fd);
        const int error = errno;
        ::close(fd);
        if (result != 0 && error != EINVAL) throw io_error(error);
    }

    std::string resolve_links(const std::string& path) override {
        std::string current = path;
        // As many steps as the system itself follows before it gives up with ELOOP.
        for (int step = 0; step < 40; ++step) {
            struct ::stat st {};
            if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t length = ::readlink(current.c_str(), &target[0], target.size());
            if (length < 0) throw io_error(errno);
            if (static_cast<std::size_t>(length) >= target.size()) continue;  // grew meanwhile: ask again
            target.resize(static_cast<std::size_t>(length));
            const auto slash = current.find_last_of('/');
            current = (target[0] == '/' || slash == std::string::npos) ? target : current.substr(0, slash + 1) + target;
        }
        throw io_error(ELOOP);
    }

    std::vector<std::string> names_beginning(const std::string& prefix) override {
        const auto slash = prefix.find_last_of('/');
        const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
        const std::string head = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
        std::vector<std::string> found;
        DIR* dir = ::opendir(folder_of(prefix).c_str());
        if (!dir) throw io_error(errno);
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0) found.push_back(head + entry->d_name);
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0) throw io_error(error);
        return found;
    }

    std::uint64_t process_id() override { return static_cast<std::uint64_t>(::getpid()); }

    bool process_exists(std::uint64_t id) override {
        if (id == 0 || id > static_cast<std::uint64_t>(INT32_MAX)) return false;
        return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
    }

    std::uint64_t clock_ticks() override {
        struct ::timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    }
};

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw io_error(errno);
        }
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += static_cast<std::size_t>(put);
    }
}

class PosixConsole final : public Console {
public:
    void write_line(const std::string& line) override { write_all(STDOUT_FILENO, line + "\n"); }

    void wait_for_line() override {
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
            write_all(STDERR_FILENO, line + "\n");
        } catch (const EInOutError&) {
            // dropped: a warning never changes how the run ends
        }
    }
};

// The new file of the run in progress, for the stop handler. It reads the copy only once
// the flag says that the copy is whole.
char pending_path[4096 + 1];
volatile std::sig_atomic_t pending_set = 0;

extern "C" void remove_pending_and_stop(int signal_number) {
    if (pending_set) ::unlink(pending_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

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
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal_number, remove_pending_and_stop);
    // A closed pipe on standard output is then a failed write, reported like any other.
    ::signal(SIGPIPE, SIG_IGN);
}

void set_interrupt_cleanup_path(const std::string& path) noexcept {
    pending_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (path.empty() || path.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_set = 1;
}

}  // namespace models
