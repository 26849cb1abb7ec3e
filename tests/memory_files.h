// A file system and a console held in memory, behind the program's platform seam, with a
// plan of one fault: the whole program runs on them, with no disk, for tests and the fuzzer.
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
    // The operations a fault can be put on.
    enum class Op : std::uint8_t {
        None, OpenInput, InputStatus, Read, Create, Write, SetPermissions, Reserve, Copy, Flush, Close, Replace,
        Remove, FlushFolder, Names, Count
    };
    // The first operation of the kind op that starts once `after` bytes (reads, writes and
    // copies) or `after` calls (all others) of that kind have gone fails: with EInOutError of
    // the code, or for code 0 by delivering nothing (a read at the end, a full disk).
    struct Fault {
        Op op = Op::None;
        std::uint32_t after = 0;
        int code = 5;
    };
    // What happens to the input once the version probe has closed it.
    enum class Change : std::uint8_t { None, Vanish, Shrink };

    struct Entry {
        std::shared_ptr<Bytes> data = std::make_shared<Bytes>();
        bool read_only = false;
        bool directory = false;
        std::uint32_t permissions = 0644;
        std::uint64_t index = 0;
    };

    Fault fault;
    Change change = Change::None;
    std::size_t shrink_to = 0;
    bool refuse_copies = false;
    bool fault_happened = false;
    bool changed = false;  // the change has been made: the probe has read the input
    std::map<std::string, Entry> entries;

    void put(const std::string& path, const Bytes& bytes, bool read_only = false);
    const Bytes* bytes_of(const std::string& path) const;

    models::FileStatus status(const std::string& path) override;
    models::FileStatus status(models::FileHandle file) override;
    models::FileHandle open_input(const std::string& path) override;
    std::size_t read_at(models::FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override;
    bool create_new(const std::string& path, std::uint32_t permissions, models::FileHandle& file) override;
    std::size_t write_at(models::FileHandle file, std::int64_t offset, const std::uint8_t* data,
                         std::size_t size) override;
    void set_permissions(models::FileHandle file, std::uint32_t permissions) override;
    std::int64_t copy_range(models::FileHandle from, std::int64_t from_offset, models::FileHandle to,
                            std::int64_t to_offset, std::int64_t size) override;
    void reserve(models::FileHandle file, std::int64_t size) override;
    void start_writeback(models::FileHandle) override {}
    void flush(models::FileHandle file) override;
    void close(models::FileHandle file) override;
    void replace(const std::string& from, const std::string& to) override;
    void remove(const std::string& path) override;
    void flush_folder_of(const std::string& path) override;
    std::string resolve_links(const std::string& path) override { return path; }
    std::vector<std::string> names_beginning(const std::string& prefix) override;
    std::uint64_t process_id() override { return PROCESS_ID; }
    bool process_exists(std::uint64_t id) override { return id == PROCESS_ID; }
    std::uint64_t clock_ticks() override { return ++ticks_; }

    static constexpr std::uint64_t PROCESS_ID = 4242;

private:
    struct Open {
        std::shared_ptr<Bytes> data;
        std::string path;
        bool input;
        std::uint64_t index;
    };
    // Whether the operation fails now; amount is the bytes it would move.
    bool fails(Op op, std::uint64_t amount = 0);
    [[noreturn]] void raise() const;
    Open& open_file(models::FileHandle file);

    std::map<models::FileHandle, Open> open_;
    models::FileHandle next_handle_ = 3;
    std::uint64_t next_index_ = 1;
    std::uint64_t ticks_ = 0;
    std::uint64_t done_[static_cast<int>(Op::Count)] = {};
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
