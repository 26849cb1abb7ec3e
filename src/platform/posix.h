// What the POSIX platform files share among themselves: the mapping of errno onto the message
// table, the descriptors behind the seam's handles, the stop handler's claim on the new file,
// and the calls where Linux has its own (linux_extras.cpp, each beside its plain POSIX path).
// For the files of src/platform alone.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "file_system.h"

namespace platform {
namespace posix {

using files::FileHandle;
using files::FileStatus;
using files::FileSystem;
using files::FolderHandle;

// errno onto the rows of the message table; every other number is shown as it is.
models::EInOutError io_error(int error_number, const void* where = models::current_code_address());

// A write that failed: EFBIG is the file-size limit of the process (ulimit -f), since
// SIGXFSZ is ignored, and "Disk full" alone would send the user to a disk that has room.
[[noreturn]] void raise_write_error(int error_number, const void* where = models::current_code_address());

// A refusal of access as AccessDenied, with its cause in words; any other failure as io_error
// has it. denied is what EACCES means for the call at hand.
[[noreturn]] void refuse(int error_number, const char* denied, const void* where = models::current_code_address());

inline int descriptor(FileHandle file) { return static_cast<int>(file); }
inline int descriptor(FolderHandle folder) { return static_cast<int>(static_cast<std::intptr_t>(folder)); }
inline FolderHandle held(int fd) { return static_cast<FolderHandle>(fd); }

FileStatus status_of(const struct ::stat& st);
inline bool same_file(const struct ::stat& a, const struct ::stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether fd is a regular file. It is closed when it is not, and when its status cannot be
// read, which is raised.
bool regular_or_closed(int fd);

// Writes the whole text to fd, as the console's lines go.
void write_all(int fd, const std::string& text);

// ---- Stops (posix_process.cpp)

// The stops held back while a new file is made and handed to the stop handler, and while it
// is renamed or removed and taken from it: a stop between the two steps would leave the file
// with no one to remove it, or remove a name that is no longer the run's. A stop that comes
// meanwhile is delivered once they are let go, to a handler that knows what it may remove;
// what the mask was (and what is ignored) stays as it was.
class StopsHeldBack {
public:
    StopsHeldBack();
    ~StopsHeldBack();
    StopsHeldBack(const StopsHeldBack&) = delete;
    StopsHeldBack& operator=(const StopsHeldBack&) = delete;

private:
    sigset_t before_;
};

// Hands the new file, name in the held folder, to the stop handler. Called with the stops
// held back, so that the handler never sees half a name.
void set_pending(int folder, const std::string& name, int file) noexcept;
// Ends the handler's claim when file is the one it holds: once the file is renamed, removed or
// closed, the name may be another run's.
void clear_pending(int file) noexcept;

// ---- Linux's own calls, each with its plain POSIX path beside it (linux_extras.cpp)

// The flags of a descriptor that reaches a file or folder to hold it: O_PATH, which opens it
// for neither reading nor writing, where the system has it; O_RDONLY elsewhere, which needs
// the right to read a held folder.
extern const int LOOK_ONLY;

// Opens the regular file that path names for reading (FileSystem::open_input): false, with
// nothing opened, for anything else that stands there, which is never opened.
bool open_regular_input(const std::string& path, int& fd);

// One look at whatever stands at name in folder, never followed (FileSystem::look_up): its
// status, and where it was opened for the look, its descriptor in fd (-1 where it was looked
// at by its name alone). False for a name that is not there.
bool look_once(int folder, const char* name, FileSystem::Look look, int& fd, struct ::stat& st);

// A link's text, of the very link that was looked at (fd, or name in folder).
std::string link_text(int fd, int folder, const char* name, const struct ::stat& looked);

// Whether the caller may write the file looked at (fd, or name in folder).
bool may_write(int fd, int folder, const char* name, const struct ::stat& looked);

// The access list of the file looked at, which sed -i and cp -p keep; empty for none, and
// wherever the system keeps none.
std::string access_list_of(int fd, int folder, const char* name);
void set_access_list_of(int fd, const std::string& list);

// FileSystem::copy_range, reserve and start_writeback on descriptors.
std::int64_t copy_range(int from, std::int64_t from_offset, int to, std::int64_t to_offset, std::int64_t size);
void reserve(int fd, std::int64_t size);
void start_writeback(int fd);

// The program's own file as the system shows it (/proc/self/exe); false where it cannot.
bool own_program_file(std::string& path);

}  // namespace posix
}  // namespace platform
