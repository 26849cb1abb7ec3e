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
    enum class Kind { Missing, Regular, Directory, Link, Other };
    Kind kind = Kind::Missing;
    bool read_only = false;         // no one may write it: no write bits, or the read-only attribute
    std::uint32_t permissions = 0;  // the rwx bits a replacement keeps (none where the platform has none)
    std::uint32_t owner = 0;        // the user and group that own it, where the platform has them
    std::uint32_t group = 0;
    // A folder that others may write and whose sticky bit says that only a name's owner may
    // remove it, as /tmp: the kernel follows a link there only for the link's owner or the
    // folder's.
    bool shared_sticky = false;
    std::uint64_t volume = 0;       // volume and index name the file itself, whatever name led to it
    std::uint64_t index = 0;
    std::int64_t size = 0;
    std::int64_t occupied = 0;      // bytes the file takes on disk: fewer than size for a sparse file
};

// An open file of a FileSystem; its value means something to that file system alone.
using FileHandle = std::intptr_t;

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Follows symbolic links. Missing only for a name that is not there (or a folder on the
    // way that is not there); any other reason it cannot be looked at raises EInOutError.
    virtual FileStatus status(const std::string& path) = 0;
    // The name itself, a symbolic link (Kind::Link, owned by whoever made it) not followed;
    // Missing where it cannot be looked at.
    virtual FileStatus link_status(const std::string& path) = 0;
    // The text of the symbolic link at path, as it was made: a relative one is read from the
    // link's own folder.
    virtual std::string read_link(const std::string& path) = 0;
    virtual FileStatus status(FileHandle file) = 0;
    // path split behind its last folder separator by this platform's own rule.
    virtual PathParts split_folder(const std::string& path) = 0;
    // The user the process acts as, the owner of what it makes (0 where the platform has none).
    virtual std::uint32_t caller() = 0;

    // Opens for reading only, never waiting for a writer (a named pipe opens at once).
    virtual FileHandle open_input(const std::string& path) = 0;
    // Reads up to size bytes at offset; fewer only at the end of the file. A negative offset
    // fails, even for a size of 0.
    virtual std::size_t read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) = 0;

    // Creates path as a new file for writing, readable and writable by its owner alone, and
    // holds its lock for as long as it is open, so that no other run takes it for a dead run's
    // leftover. False, with nothing made, when the name is taken.
    virtual bool create_new(const std::string& path, FileHandle& file) = 0;
    // What became of an attempt to take the lock of a file that a run may have left.
    enum class Lock { Taken, InUse, Missing };
    // Opens path (never through a link) and takes its lock at once: only a regular file of the
    // caller's own, that no open file in any process, on any machine, holds locked. InUse
    // for anything else that stands at that name, which is then never opened.
    virtual Lock lock_existing(const std::string& path, FileHandle& file) = 0;
    // Writes up to size bytes at offset and returns how many were stored.
    virtual std::size_t write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data,
                                 std::size_t size) = 0;
    // Gives file the given permission bits, whatever the process's defaults for new files.
    virtual void set_permissions(FileHandle file, std::uint32_t permissions) = 0;
    // Gives file an owner and a group (KEEP leaves one as it is); false, with nothing
    // changed, where the caller may not.
    static constexpr std::uint32_t KEEP = 0xFFFFFFFFu;
    virtual bool set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) = 0;
    // The permission bits a file made from nothing gets: 0666 less the process's mask.
    virtual std::uint32_t new_file_permissions() = 0;

    // Moves up to size bytes from one open file to another inside the system, without passing
    // them through the program. Returns the bytes moved (0 at the end of the input), or
    // COPY_REFUSED where the system will not do it for these files; the caller then copies.
    static constexpr std::int64_t COPY_REFUSED = -1;
    virtual std::int64_t copy_range(FileHandle from, std::int64_t from_offset, FileHandle to,
                                    std::int64_t to_offset, std::int64_t size) = 0;

    // Makes room for the first size bytes at once, so that the system can place the file in
    // one piece and a full disk shows before anything is written; where it cannot, nothing
    // happens.
    virtual void reserve(FileHandle file, std::int64_t size) = 0;
    // Starts putting what has been written on the disk without waiting for it, so that the
    // flush at the end has less left to do; where the system cannot, nothing happens.
    virtual void start_writeback(FileHandle file) = 0;
    virtual void flush(FileHandle file) = 0;  // to the disk
    virtual void close(FileHandle file) = 0;  // closed even when it raises

    // Renames from, the name of the open file, over to in one step; the file stays open and
    // locked, so no other run can take it in between.
    virtual void replace(FileHandle file, const std::string& from, const std::string& to) = 0;
    // Removes path, the name of the open (and locked) file.
    virtual void remove_open(FileHandle file, const std::string& path) = 0;
    // Puts the names in the folder that holds path on the disk, so that a rename there
    // survives a power cut.
    virtual void flush_folder_of(const std::string& path) = 0;

    // Whether a file of that name exists; a directory counts as none.
    bool file_exists(const std::string& path);

    // The name of the existing file at path as the system holds it, with path's folder part
    // as given, for the name of the output beside it: on Windows the long name of an 8.3
    // short one, without the trailing dots and blanks that Windows drops when it opens a
    // name. Elsewhere path itself.
    virtual std::string stored_name(const std::string& path) { return path; }
};

// The code address as an offset from the program's load address: the same on every run of
// one build, whatever address space layout the system chose. Each platform file has it.
std::uintptr_t code_offset(const void* address) noexcept;

// The process's own file system and console.
FileSystem& platform_files();
Console& platform_console();

// The program's command line as words, its own name first, as UTF-8 where the system has
// another form.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The program's own file as the system knows it, whatever name started it (a link, another
// case); typed, the name it was started by, where the system cannot tell. Never raises.
std::string program_file_name(const std::string& typed);

// Whether the name holds a pattern that the user meant as several files: Windows' shells
// hand '*' and '?' to the program as typed, and no Windows file has them in its name.
// Elsewhere the shell has expanded any pattern, and what is left is a name like any other.
bool names_several_files(const std::string& path);

// Where the console is the program's own and closes with it (Windows, started by a model
// dropped on it or by a double-click, with every standard stream on that console), asks on
// standard error for Enter and waits for it, so that the lines can be read; anywhere else,
// under a shell, a pipe or a script, nothing. Never raises.
void hold_own_console(Console& console) noexcept;

// Removes the new file of the run in progress when the process is stopped by the user or
// the system (Ctrl-C, a terminal closed, kill), then lets the stop go on; stops that were
// ignored when the program started stay ignored. The path is copied into storage that the
// stop may read at any moment; an empty path clears it. file is the new file's open handle,
// for a platform that removes it through the handle.
void install_interrupt_cleanup();
void set_interrupt_cleanup(const std::string& path, FileHandle file) noexcept;

}  // namespace models
