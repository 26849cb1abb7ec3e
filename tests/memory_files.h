// A file system and a console held in memory, behind the program's platform seam: the whole
// program runs on them, with no disk, for tests and the fuzzer (FaultyFiles puts a fault on it).
// Names are paths with '/' between folders; files have owners, links and locks as on POSIX,
// so the rules for shared folders run here as on a real system.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_system.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

class MemoryFiles final : public models::FileSystem {
public:
    // What happens to the input once the version probe has closed it.
    enum class Change : std::uint8_t { None, Vanish, Shrink };

    struct Entry {
        enum class Kind : std::uint8_t { File, Directory, Link };
        Kind kind = Kind::File;
        std::shared_ptr<Bytes> data = std::make_shared<Bytes>();
        std::string link;  // where a link leads
        bool read_only = false;
        std::uint32_t permissions = 0644;
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        bool shared_sticky = false;  // a folder as /tmp is
        bool held = false;           // locked by a live run of another process
        std::uint64_t index = 0;
    };

    Change change = Change::None;
    std::size_t shrink_to = 0;
    bool changed = false;  // the change has been made: the probe has read the input
    std::map<std::string, Entry> entries;
    std::uint32_t caller_id = 0;                 // root, as CI runs
    std::vector<std::uint32_t> caller_groups{0};  // the primary group first
    std::uint32_t new_permissions = 0644;        // 0666 less a mask of 022

    // A file of the caller's own, unless owner says otherwise.
    Entry& put(const std::string& path, const Bytes& bytes, bool read_only = false);
    Entry& put_link(const std::string& path, const std::string& to, std::uint32_t owner);
    Entry& put_folder(const std::string& path, bool shared_sticky, std::uint32_t owner);
    // The bytes of the file at path itself, never through a link.
    const Bytes* bytes_of(const std::string& path) const;
    const Entry* entry(const std::string& path) const;
    // The file a path leads to, its links followed; path itself when it is no link.
    std::string followed(const std::string& path) const;
    bool holds_open(const std::string& path) const;

    models::FileStatus status(const std::string& path) override;
    models::FileStatus link_status(const std::string& path) override;
    std::string read_link(const std::string& path) override;
    models::FileStatus status(models::FileHandle file) override;
    models::PathParts split_folder(const std::string& path) override;
    std::uint32_t caller() override { return caller_id; }
    models::FileHandle open_input(const std::string& path) override;
    std::size_t read_at(models::FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override;
    bool create_new(const std::string& path, models::FileHandle& file) override;
    Lock lock_existing(const std::string& path, models::FileHandle& file) override;
    std::size_t write_at(models::FileHandle file, std::int64_t offset, const std::uint8_t* data,
                         std::size_t size) override;
    void set_permissions(models::FileHandle file, std::uint32_t permissions) override;
    bool set_owner(models::FileHandle file, std::uint32_t owner, std::uint32_t group) override;
    std::uint32_t new_file_permissions() override { return new_permissions; }
    std::int64_t copy_range(models::FileHandle from, std::int64_t from_offset, models::FileHandle to,
                            std::int64_t to_offset, std::int64_t size) override;
    void reserve(models::FileHandle file, std::int64_t size) override;
    void start_writeback(models::FileHandle) override {}
    void flush(models::FileHandle file) override;
    void close(models::FileHandle file) override;
    void replace(models::FileHandle file, const std::string& from, const std::string& to) override;
    void remove_open(models::FileHandle file, const std::string& path) override;
    void flush_folder_of(const std::string& path) override;

    std::int64_t largest_reservation = 0;

private:
    struct Open {
        std::shared_ptr<Bytes> data;
        std::string path;
        bool input;
        std::uint64_t index;
        bool locked;
    };
    Open& open_file(models::FileHandle file);
    Entry* entry_of(const Open& o);

    std::map<models::FileHandle, Open> open_;
    models::FileHandle next_handle_ = 3;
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
