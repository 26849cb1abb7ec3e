// The platform's files, behind one seam.
//
// FileSystem speaks the converter's own terms: names as text, open files and held folders as
// handles, errors as EInOutError with the numbers of the message table. Each platform
// implements it in files of its own (src/platform), which map its native error numbers once;
// nothing else calls the system for a file. Tests and the fuzzer derive from it, or wrap the
// platform's, to make any single operation fail or to move names between two of them. The
// rest of what the program asks of its process (console, command line, stops) is in
// platform_process.h.
//
// The terms of the file layer, here and in model_files.h:
//   held folder  a folder opened once and kept open (FolderHandle): every later step is done
//                relative to it, so that a name swapped on the way for a link changes nothing.
//   new file     the file a run writes its output into, beside the target under a name of its
//                own (".ogre.md2.velmora-0.tmp"), made with create_new; renamed over the target
//                once it is whole, removed if the run fails or is stopped.
//   slot         one of the numbered names a new file can take (0 to NEW_FILE_SLOTS - 1): a run
//                takes the lowest free one, so that runs side by side never share one.
//   leftover     a new file that a run killed outright (SIGKILL, a power cut) left behind: one
//                at a slot's name that no open file holds locked. The next run removes it,
//                never anything else.
//   stop         a request from outside that ends the process: Ctrl-C, a terminal closed,
//                kill (a signal on POSIX systems, a console event on Windows). A stop removes
//                the new file before the process ends.
//   target       the output's own name, which the new file replaces in one step (replace).
//   the floor    in the figures of docs/performance.md: the time any program takes to write
//                a file of the input's size with the same care (bench/floor.c), against
//                which the runs are measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models.h"

namespace files {

// A failure whose row of the message table does not tell a user what to do ("Disk full" under
// a file-size limit, "I/O error 123"): the fatal report shows it as the table has it, and the
// program entry adds the cause in plain words on standard error. Its kind is EInOutError's.
class EInOutErrorWithCause : public models::EInOutError {
public:
    EInOutErrorWithCause(const models::EInOutError& error, std::string cause)
        : models::EInOutError(error), cause_(std::move(cause)) {}
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

// What the platform says of a name or an open file.
struct FileStatus {
    enum class Kind { Missing, Regular, Directory, Link, Other };
    Kind kind = Kind::Missing;
    bool read_only = false;         // no one may write it: no write bits, or the read-only attribute
    std::uint32_t permissions = 0;  // the rwx bits a replacement keeps (none where the platform has none)
    std::uint32_t owner = 0;        // the user and group that own it, where the platform has them
    std::uint32_t group = 0;
    // A folder where a link is followed only for the link's owner or the folder's: on POSIX
    // one that others may write and whose sticky bit says that only a name's owner may
    // remove it, as /tmp (the kernel's own rule there, protected_symlinks); on Windows, which
    // has no such bit, every folder.
    bool guards_links = false;
    std::uint64_t volume = 0;  // volume and index name the file itself, whatever name led to it
    std::uint64_t index = 0;
    std::int64_t size = 0;
    std::int64_t occupied = 0;  // bytes the file takes on disk: fewer than size for a sparse file
};

// "File access denied", with what was refused and why, for the person who ran the program:
// the fatal report keeps the message table's line, and the program entry adds this on standard
// error, as cp does ("cannot replace ogre.md2: it is read-only"). Raised where the cause is
// seen; the layer that knows the file's name says what was refused, on the way up.
class AccessDenied final : public models::EInOutError {
public:
    explicit AccessDenied(std::string cause, const void* where = models::current_code_address())
        : EInOutError(ACCESS_DENIED, where), cause_(std::move(cause)) {}
    // What was refused ("cannot replace ogre.md2"); the first layer to say keeps it.
    void refused(const std::string& what) {
        if (refused_.empty()) refused_ = what;
    }
    std::string explanation() const { return refused_.empty() ? cause_ : refused_ + ": " + cause_; }

private:
    std::string cause_;
    std::string refused_;
};

// An open file of a FileSystem; its value means something to that file system alone.
using FileHandle = std::intptr_t;

// A folder held open by a FileSystem. What is done in it by the names of its entries is done
// in this folder, whatever becomes of the names that led to it: another user who swaps a
// folder on the way for a link changes nothing for a run that holds it.
enum class FolderHandle : std::intptr_t {};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Follows symbolic links. Missing only for a name that is not there (or a folder on the
    // way that is not there); any other reason it cannot be looked at raises EInOutError.
    virtual FileStatus status(const std::string& path) = 0;
    virtual FileStatus status(FileHandle file) = 0;
    // path split behind its last folder separator by this platform's own rule.
    virtual models::PathParts split_folder(const std::string& path) = 0;
    // The user the process acts as, the owner of what it makes (0 where the platform has none).
    virtual std::uint32_t caller() = 0;

    // Opens the regular file that path names for reading only. False, with nothing opened,
    // for anything else that stands there: a pipe or a device is looked at without being
    // opened (opening one already does something: a pipe's writer wakes, a tape rewinds), and
    // the object looked at is the object opened, whatever the name leads to meanwhile.
    virtual bool open_input(const std::string& path, FileHandle& file) = 0;
    // Reads up to size bytes at offset; fewer only at the end of the file. A negative offset
    // fails, even for a size of 0.
    virtual std::size_t read_at(FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) = 0;

    // ---- Held folders: a name is resolved once, a part at a time, and what is found is held.

    // The names of path in order, split at this platform's separators ("." and ".." as they
    // stand, and an empty last one for a name that ends in a separator), and whether it
    // starts at a root (on Windows a drive, a share or a volume) rather than where it is read.
    struct PathNames {
        bool absolute = false;
        std::vector<std::string> parts;
    };
    virtual PathNames path_names(const std::string& path) = 0;
    // Holds the folder that path starts from: the root of an absolute path, the current folder
    // for a relative one.
    virtual FolderHandle open_start(const std::string& path) = 0;
    // What stands at a name of a held folder, looked at once, as one object, never followed.
    struct Found {
        FileStatus status;     // of the name itself: a symbolic link is Kind::Link, owned by its maker
        std::string link;      // a link's text as it was made: a relative one is read from its folder
        bool entered = false;  // a folder on the way, now held in folder (close it)
        FolderHandle folder{};
        std::string access_list;  // a target's access list, in the system's own form; empty for none
    };
    // A part on the way is entered when it is a folder (".." enters the held folder's own
    // parent). Of a target that is a regular file, read_only also says whether the caller
    // may write it, and its access list is read. Raises EInOutError where the name cannot be
    // looked at.
    enum class Look { Part, Target };
    virtual Found look_up(FolderHandle folder, const std::string& name, Look look) = 0;
    virtual FileStatus status(FolderHandle folder) = 0;
    virtual void close(FolderHandle folder) noexcept = 0;

    // The folder name in folder, made when it is missing, and held: only a folder that stands
    // at that name itself, never one a link leads to (EInOutError "File access denied" for a
    // link, "Invalid filename" for anything else there). A port writes a whole tree this way,
    // each part of each name made and entered in the folder the parts before it gave.
    virtual FolderHandle make_folder(FolderHandle folder, const std::string& name) = 0;
    // What a held folder holds, each name once as it is stored ("." and ".." left out), with
    // what stands there, looked at without following it (a link is Kind::Link). In no
    // particular order.
    struct FolderEntry {
        std::string name;
        FileStatus::Kind kind = FileStatus::Kind::Other;
    };
    virtual std::vector<FolderEntry> list_folder(FolderHandle folder) = 0;

    // Makes name in folder as a new file for writing, readable and writable by its owner
    // alone, and holds its lock for as long as it is open, so that no other run takes it for
    // a dead run's leftover. From the moment it exists, a stop of the process by the user or
    // the system (Ctrl-C, a terminal closed, kill) removes it before it lets the stop go on,
    // until it is renamed (replace), removed (remove_open) or closed: made and handed to the
    // stop in one step, so that no stop between the two leaves an empty file behind. The
    // platform's own file system hands it to the stop handler (platform::install_stop_cleanup);
    // others keep it for a test to look at. False, with nothing made, when the name is taken.
    virtual bool create_new(FolderHandle folder, const std::string& name, FileHandle& file) = 0;
    // What became of an attempt to take the lock of a file that a run may have left.
    enum class Lock { Taken, InUse, Missing };
    // Opens name in folder (never through a link) and takes its lock at once: only a regular
    // file of the caller's own, with no name but this one, that no open file in any process,
    // on any machine, holds locked. InUse for anything else that stands at that name, which
    // is then never opened: a second name of a file is someone's way to it, whoever made it.
    virtual Lock lock_existing(FolderHandle folder, const std::string& name, FileHandle& file) = 0;
    // Writes up to size bytes at offset and returns how many were stored.
    virtual std::size_t write_at(FileHandle file, std::int64_t offset, const std::uint8_t* data, std::size_t size) = 0;
    // Gives file the given permission bits, whatever the process's defaults for new files.
    virtual void set_permissions(FileHandle file, std::uint32_t permissions) = 0;
    // Gives file an owner and a group (KEEP leaves one as it is); false, with nothing
    // changed, where the caller may not.
    static constexpr std::uint32_t KEEP = 0xFFFFFFFFu;
    virtual bool set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) = 0;
    // Gives file an access list that look_up read of another file. An empty one is none: on
    // POSIX systems what the folder's default list gave the new file is removed, so that only
    // its bits speak; on Windows, which reads none only where it may not read the rules, the
    // file keeps what its folder gave it.
    virtual void set_access_list(FileHandle file, const std::string& list) = 0;
    // The permission bits a file made from nothing gets: 0666 less the process's mask.
    virtual std::uint32_t new_file_permissions() = 0;

    // Moves up to size bytes from one open file to another inside the system, without passing
    // them through the program. Returns the bytes moved (0 at the end of the input), or
    // COPY_REFUSED where the system will not do it for these files; the caller then copies.
    static constexpr std::int64_t COPY_REFUSED = -1;
    virtual std::int64_t copy_range(FileHandle from, std::int64_t from_offset, FileHandle to, std::int64_t to_offset,
                                    std::int64_t size) = 0;

    // Makes room for the first size bytes at once, so that the system can place the file in
    // one piece and a full disk shows before anything is written; where it cannot, nothing
    // happens.
    virtual void reserve(FileHandle file, std::int64_t size) = 0;
    // Starts putting what has been written on the disk without waiting for it, so that the
    // flush at the end has less left to do; where the system cannot, nothing happens.
    virtual void start_writeback(FileHandle file) = 0;
    virtual void flush(FileHandle file) = 0;  // to the disk
    virtual void close(FileHandle file) = 0;  // closed even when it raises

    // Renames from, the name in folder of the open file, over to in the same folder in one
    // step; the file stays open and locked, so no other run can take it in between. Renamed,
    // the new file is no longer removed by a stop, in the same step: a stop comes before the
    // rename and removes it, or after and leaves the output.
    virtual void replace(FileHandle file, FolderHandle folder, const std::string& from, const std::string& to) = 0;
    // Removes name in folder, the name of the open (and locked) file, and with it a stop's
    // claim on that name, in the same step: once removed, the name may be another run's.
    virtual void remove_open(FileHandle file, FolderHandle folder, const std::string& name) = 0;
    // A second hold of folder for flush(FolderHandle), taken before anything changes in it,
    // so that the flush once the output is renamed needs nothing that could be refused by
    // then. False, with nothing held, where the folder's names cannot be flushed by the
    // caller: a folder it may write but not read (0333, a drop box) on POSIX systems, and on
    // Windows every folder, whose renames are written through (create_new).
    virtual bool hold_for_flush(FolderHandle folder, FolderHandle& flushable) = 0;
    // Puts the names of a folder that hold_for_flush gave on the disk, so that a rename there
    // survives a power cut.
    virtual void flush(FolderHandle folder) = 0;

    // Whether open_input, read_at and the close of an input may be called from several
    // threads at once, beside one thread that does everything else: the platforms' own file
    // systems, whose reads are positional. A file system in memory serves one thread at a
    // time, and its callers take turns.
    virtual bool concurrent_reads() const { return false; }

    // Whether a file of that name exists; a directory counts as none.
    bool file_exists(const std::string& path);

    // The name of the existing file at path as the system holds it, with path's folder part
    // as given, for the name of the output beside it: on Windows the long name of an 8.3
    // short one, without the trailing dots and blanks that Windows drops when it opens a
    // name. Elsewhere path itself.
    virtual std::string stored_name(const std::string& path) { return path; }
};

// The process's own file system.
FileSystem& platform_files();

// The names of path as POSIX systems read it: '/' between them, absolute when it starts
// with one.
FileSystem::PathNames slash_separated_names(const std::string& path);

}  // namespace files
