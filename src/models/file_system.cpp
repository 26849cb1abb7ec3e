#include "file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace models {

int FileSystem::stat(const char* path, struct ::stat* st) { return ::stat(path, st); }
int FileSystem::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::fstat(int fd, struct ::stat* st) { return ::fstat(fd, st); }
int FileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
off_t FileSystem::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
ssize_t FileSystem::read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t FileSystem::write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::close(int fd) { return ::close(fd); }
int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::unlink(const char* path) { return ::unlink(path); }
int FileSystem::access(const char* path, int mode) { return ::access(path, mode); }

bool FileSystem::file_exists(const std::string& path) {
    struct ::stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

FileSystem& platform_files() {
    static FileSystem files;
    return files;
}

namespace {

// One run writes one output at a time; a signal handler reads this copy of its new name,
// and only once the flag says that the copy is whole.
char pending_path[4096 + 1];
volatile std::sig_atomic_t pending_set = 0;

void set_pending(const std::string& path) noexcept {
    pending_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (path.empty() || path.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_set = 1;
}

}  // namespace

const char* pending_output_path() noexcept { return pending_set ? pending_path : ""; }

// ---------------------------------------------------------------------------------------

InputFile::InputFile(FileSystem& files, const std::string& path)
    : files_(files), fd_(files.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0)) {
    if (fd_ < 0) throw EInOutError::from_errno(errno);
    struct ::stat st {};
    if (files_.fstat(fd_, &st) != 0) {
        const int error = errno;
        files_.close(fd_);
        throw EInOutError::from_errno(error);
    }
    size_ = st.st_size;
}

InputFile::~InputFile() {
    if (fd_ >= 0) files_.close(fd_);
}

void InputFile::seek(std::int64_t offset) {
    if (files_.lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw EInOutError::from_errno(errno);
}

void InputFile::read(std::uint8_t* destination, std::int32_t size) {
    // One request for the whole section; the loop only resumes reads the system cut short.
    std::size_t done = 0;
    const auto wanted = static_cast<std::size_t>(size > 0 ? size : 0);
    while (done < wanted) {
        const ssize_t got = files_.read(fd_, destination + done, wanted - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EInOutError::from_errno(errno);
        }
        if (got == 0) throw EInOutError(EInOutError::READ_BEYOND_END);
        done += static_cast<std::size_t>(got);
    }
}

std::int64_t InputFile::size() const { return size_; }

void InputFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (files_.close(fd) != 0) throw EInOutError::from_errno(errno);
}

// ---------------------------------------------------------------------------------------

namespace {

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(FileSystem& files, const std::string& target) : files_(files), target_(target) {
    mode_t mode = 0666;  // narrowed by the umask, as for any new file
    bool keep_mode = false;
    struct ::stat st {};
    if (files_.stat(target.c_str(), &st) == 0) {
        // Renaming over a read-only file would succeed where rewriting it would not (and
        // for root, even the permission check passes), so refuse it here as the user
        // expects from a read-only file.
        if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0)
            throw EInOutError(EInOutError::ACCESS_DENIED);
        if (files_.access(target.c_str(), W_OK) != 0) throw EInOutError::from_errno(errno);
        mode = st.st_mode & 07777;
        keep_mode = true;
    } else if (errno != ENOENT) {
        throw EInOutError::from_errno(errno);
    }

    // A hidden name beside the target, so the rename never crosses a file system. O_EXCL
    // refuses any name that already exists, a planted link included, so the name need not
    // be secret: only different from what another run of the program may be using.
    const auto stamp = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The target's own name, cut short, keeps the new name within the 255 bytes a file name
    // may have wherever the target's may.
    const std::string prefix = directory_of(target) + "." + file_name_of(target).substr(0, 200) + "." +
                               std::to_string(::getpid()) + "-";
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temporary_ = prefix + std::to_string((stamp + static_cast<std::uint64_t>(attempt)) % 1000000) + ".tmp";
        fd_ = files_.open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) set_pending(temporary_);
        if (fd_ < 0 && (errno != EEXIST || attempt == 99)) {
            temporary_.clear();
            throw EInOutError::from_errno(errno);
        }
    }
    if (keep_mode && files_.fchmod(fd_, mode) != 0) {
        const int error = errno;
        abandon();
        throw EInOutError::from_errno(error);
    }
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() noexcept {
    if (fd_ >= 0) files_.close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) files_.unlink(temporary_.c_str());
    temporary_.clear();
    set_pending(temporary_);
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = files_.write(fd_, data + done, size - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw EInOutError::from_errno(errno);
        }
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += static_cast<std::size_t>(put);
    }
}

void OutputFile::commit() {
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    if (files_.fsync(fd_) != 0) throw EInOutError::from_errno(errno);
    const int fd = fd_;
    fd_ = -1;
    if (files_.close(fd) != 0) throw EInOutError::from_errno(errno);
    if (files_.rename(temporary_.c_str(), target_.c_str()) != 0) throw EInOutError::from_errno(errno);
    temporary_.clear();
    set_pending(temporary_);
}

void OutputFile::discard() {
    const int fd = fd_;
    fd_ = -1;
    if (files_.close(fd) != 0) throw EInOutError::from_errno(errno);
    const std::string temporary = temporary_;
    temporary_.clear();
    set_pending(temporary_);
    if (files_.unlink(temporary.c_str()) != 0) throw EInOutError::from_errno(errno);
}

}  // namespace models
