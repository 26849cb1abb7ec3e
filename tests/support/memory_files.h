// A file system and a console held in memory, behind the program's platform seam: the whole
// program runs on them, with no disk, for tests and the fuzzer (FaultyFiles puts a fault on it).
// Names are paths with '/' between folders; files have owners, links, access lists and locks
// as on POSIX, so the rules for shared folders run here as on a real system. Held folders
// are held by what they are, not by their names: a racer can swap names between any two steps
// of a run, as another user would, and the run must not notice.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_system.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

class MemoryFiles final : public files::FileSystem {
public:
    // What happens to the input once the version probe has closed it.
    enum class Change : std::uint8_t { None, Vanish, Shrink };

    struct Entry {
        enum class Kind : std::uint8_t { File, Directory, Link, Pipe };  // a pipe stands for any device
        Kind kind = Kind::File;
        std::shared_ptr<Bytes> data = std::make_shared<Bytes>();
        std::string link;  // where a link leads
        bool read_only = false;
        std::uint32_t permissions = 0644;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        bool shared_sticky = false;       // a folder as /tmp is
        bool held = false;                // locked by a live run of another process
        std::string access_list;          // in whatever form the test gave it
        std::string default_access_list;  // of a folder: what every file made in it starts with
        std::uint64_t index = 0;
    };

    // Another user who swaps two names, with everything under them, in one step, as
    // renameat2(RENAME_EXCHANGE) does: before the seam's call number `from` of the run and
    // then before every `every` calls after it (0: once). Each call of the seam is a step.
    struct Racer {
        std::string a, b;
        std::uint64_t from = 0;
        std::uint64_t every = 0;
        bool on = false;
    };
    Racer racer;
    std::uint64_t swaps = 0;  // how often the racer swapped

    Change change = Change::None;
    std::size_t shrink_to = 0;
    bool changed = false;  // the change has been made: the probe has read the input
    std::map<std::string, Entry> entries;
    std::uint32_t caller_id = 0;                  // root, as CI runs
    std::vector<std::uint32_t> caller_groups{0};  // the primary group first
    std::uint32_t new_permissions = 0644;         // 0666 less a mask of 022

    // A file of the caller's own, unless owner says otherwise.
    Entry& put(const std::string& path, const Bytes& bytes, bool read_only = false);
    Entry& put_link(const std::string& path, const std::string& to, std::uint32_t owner);
    Entry& put_folder(const std::string& path, bool shared_sticky, std::uint32_t owner);
    Entry& put_pipe(const std::string& path, std::uint32_t owner);
    // A second name of the file at existing, as link(2) makes it.
    Entry& put_hard_link(const std::string& path, const std::string& existing);
    // The names the file at path has (0 where there is none).
    std::size_t links_of(const std::string& path) const;
    // Swaps the two names with all that lies under them, as the racer does.
    void exchange(const std::string& a, const std::string& b);
    // The bytes of the file at path itself, never through a link.
    const Bytes* bytes_of(const std::string& path) const;
    const Entry* entry(const std::string& path) const;
    // The file a path leads to, its links followed; path itself when it is no link.
    std::string followed(const std::string& path) const;
    bool holds_open(const std::string& path) const;
    // The name the stop would remove now (the new file's, in the folder it was made in, by
    // that folder's present name); empty when none is set.
    std::string stop_cleanup() const;
    std::size_t folders_held() const { return held_.size(); }

    files::FileStatus status(const std::string& path) override;
    files::FileStatus status(files::FileHandle file) override;
    models::PathParts split_folder(const std::string& path) override;
    std::uint32_t caller() override { return caller_id; }
    bool open_input(const std::string& path, files::FileHandle& file) override;
    std::size_t read_at(files::FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override;
    PathNames path_names(const std::string& path) override;
    files::FolderHandle open_start(const std::string& path) override;
    Found look_up(files::FolderHandle folder, const std::string& name, Look look) override;
    files::FileStatus status(files::FolderHandle folder) override;
    void close(files::FolderHandle folder) noexcept override;
    files::FolderHandle make_folder(files::FolderHandle folder, const std::string& name) override;
    std::vector<FolderEntry> list_folder(files::FolderHandle folder) override;
    bool create_new(files::FolderHandle folder, const std::string& name, files::FileHandle& file) override;
    Lock lock_existing(files::FolderHandle folder, const std::string& name, files::FileHandle& file) override;
    std::size_t write_at(files::FileHandle file, std::int64_t offset, const std::uint8_t* data,
                         std::size_t size) override;
    void set_permissions(files::FileHandle file, std::uint32_t permissions) override;
    bool set_owner(files::FileHandle file, std::uint32_t owner, std::uint32_t group) override;
    void set_access_list(files::FileHandle file, const std::string& list) override;
    std::uint32_t new_file_permissions() override { return new_permissions; }
    std::int64_t copy_range(files::FileHandle from, std::int64_t from_offset, files::FileHandle to,
                            std::int64_t to_offset, std::int64_t size) override;
    void reserve(files::FileHandle file, std::int64_t size) override;
    void start_writeback(files::FileHandle) override { step(); }
    void flush(files::FileHandle file) override;
    void close(files::FileHandle file) override;
    void replace(files::FileHandle file, files::FolderHandle folder, const std::string& from,
                 const std::string& to) override;
    void remove_open(files::FileHandle file, files::FolderHandle folder, const std::string& name) override;
    bool hold_for_flush(files::FolderHandle folder, files::FolderHandle& flushable) override;
    void flush(files::FolderHandle folder) override;

    std::int64_t largest_reservation = 0;

private:
    struct Open {
        std::shared_ptr<Bytes> data;
        std::string path;
        bool input;
        std::uint64_t index;
        bool locked;
    };
    // A held folder: the folder entry of that index wherever it has moved, or for a folder
    // that was never put (the current one, the root, one that only holds what was put in it)
    // the path it was found at.
    struct Held {
        std::uint64_t index;
        std::string path;
        bool flushable = false;  // made by hold_for_flush: as a folder opened for reading
    };
    Open& open_file(files::FileHandle file);
    Entry* entry_of(const Open& o);
    void step();
    const Held& held_folder(files::FolderHandle folder) const;
    // The folder's present path, with '/' behind it ("" for the current folder); false when
    // it is gone.
    bool prefix_of(files::FolderHandle folder, std::string& prefix) const;
    files::FolderHandle hold(const std::string& path);
    files::FileStatus status_of(const std::string& path) const;
    // Whether the entry's bits let the caller (not root) do what owner_bit stands for in the
    // owner's bits (0400 read, 0200 write): by the owner's, the group's or the others' bit.
    bool allows(const Entry& e, std::uint32_t owner_bit) const;

    std::map<files::FileHandle, Open> open_;
    std::map<std::intptr_t, Held> held_;
    std::intptr_t next_folder_ = 1;
    std::uint64_t steps_ = 0;
    bool stop_set_ = false;
    files::FolderHandle stop_folder_{};
    std::string stop_name_;
    files::FileHandle stop_file_ = 0;
    files::FileHandle next_handle_ = 3;
    std::uint64_t next_index_ = 1;
    bool probed_ = false;
};

// A console in memory: the lines written, the warnings, and no input at all.
class MemoryConsole final : public models::Console {
public:
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    int fail_line = -1;  // the line, counted from 0, whose write fails with I/O error 32

    void write_line(const std::string& line) override;
    void wait_for_line() override {}
    void write_warning(const std::string& line) override { warnings.push_back(line); }
};

}  // namespace test_support
