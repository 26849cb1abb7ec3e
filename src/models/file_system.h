// The platform's files and console, behind one seam.
//
// FileSystem speaks the converter's own terms: names as text, open files as handles, errors
// as EInOutError with the numbers of the message table. Each platform implements it in a
// file of its own, which maps its native error numbers once; nothing else in the library
// calls the system. Tests and the fuzzer derive from it, or wrap the platform's, to make
// any single operation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models.h"

namespace models {

// What the platform says of a name or an open file.
struct FileStatus {
    enum class Kind { Missing, Regular, Directory, Other };
    Kind kind = Kind::Missing;
    bool read_only = false;         // no one may write it: no write bits, or the read-only attribute
    std::uint32_t permissions = 0;  // the rwx bits a replacement keeps (none where the platform has none)
    std::uint64_t volume = 0;       // volume and index name the file itself, whatever name led to it
    std::uint64_t index = 0;
    std::int64_t size = 0;
};

// An open file of a FileSystem; its value means something to that file system alone.
using FileHandle = std::intptr_t;

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Follows symbolic links. Missing for a name that leads nowhere or cannot be looked at
    // (a folder on the way that may not be searched): whatever is done with it next fails
    // with the reason.
    virtual FileStatus status(const std::string& path) = 0;
    virtual FileStatus status(FileHandle file) = 0;

    // Opens for reading only, never waiting for a writer (a named pipe opens at once).
    virtual FileHandle open_input(const std::string& path) = 0;
    // Reads up to size bytes at offset; fewer only at the end of the file. A negative offset
    // fails, even for a size of 0.
    virtual std::size_t read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) = 0;

    // Creates path as a new file for writing; false, with nothing made, when the name exists.
    virtual bool create_new(const std::string& path, std::uint32_t permissions, FileHandle& file) = 0;
    // Writes up to size bytes at offset and returns how many were stored.
    virtual std::size_t write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data,
                                 std::size_t size) = 0;
    // Gives file the given permission bits, whatever the process's defaults for new files.
    virtual void set_permissions(FileHandle file, std::uint32_t permissions) = 0;

    // Moves up to size bytes from one open file to another inside the system, without passing
    // them through the program. Returns the bytes moved (0 at the end of the input), or
    // COPY_REFUSED where the system will not do it for these files; the caller then copies.
    static constexpr std::int64_t COPY_REFUSED = -1;
    virtual std::int64_t copy_range(FileHandle from, std::int64_t from_offset, FileHandle to,
                                    std::int64_t to_offset, std::int64_t size) = 0;

    // Makes room for the whole file at once, so that the system can place it in one piece
    // and a full disk shows before anything is written; where it cannot, nothing happens.
    virtual void reserve(FileHandle file, std::int64_t size) = 0;
    // Starts putting what has been written on the disk without waiting for it, so that the
    // flush at the end has less left to do; where the system cannot, nothing happens.
    virtual void start_writeback(FileHandle file) = 0;
    virtual void flush(FileHandle file) = 0;  // to the disk
    virtual void close(FileHandle file) = 0;  // closed even when it raises

    // Renames from over to, replacing it in one step.
    virtual void replace(const std::string& from, const std::string& to) = 0;
    virtual void remove(const std::string& path) = 0;
    // Puts the names in the folder that holds path on the disk, so that a rename there
    // survives a power cut.
    virtual void flush_folder_of(const std::string& path) = 0;

    // path with every symbolic link on its last part followed to the name it leads to, which
    // need not exist; path itself when it is no link.
    virtual std::string resolve_links(const std::string& path) = 0;
    // The paths of the names in prefix's folder that begin with prefix's last part.
    virtual std::vector<std::string> names_beginning(const std::string& prefix) = 0;

    virtual std::uint64_t process_id() = 0;
    // False only when no process of that number exists.
    virtual bool process_exists(std::uint64_t id) = 0;
    // A number that changes from call to call and from run to run.
    virtual std::uint64_t clock_ticks() = 0;

    // Whether a file of that name exists; a directory counts as none.
    bool file_exists(const std::string& path);
};

// The process's own file system and console.
FileSystem& platform_files();
Console& platform_console();

// The program's command line as words, its own name first, as UTF-8 where the system has
// another form.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Removes the new file of the run in progress when the process is stopped by the user or
// the system (Ctrl-C, a terminal closed, kill), then lets the stop go on. The path is copied
// into storage that the stop may read at any moment; an empty path clears it.
void install_interrupt_cleanup();
void set_interrupt_cleanup_path(const std::string& path) noexcept;

}  // namespace models
