// Any file system, with one fault put on it: the tests put it on the platform's own to see a
// real run fail at one operation, and the fuzzer on the one in memory to make every run meet
// a fault of its input's choosing. Everything else passes through unchanged, and what the run
// did is kept for the test to look at.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_system.h"

namespace test_support {

class FaultyFiles final : public files::FileSystem {
public:
    // The operations a fault can be put on.
    enum class Op : std::uint8_t {
        None,
        OpenInput,
        InputStatus,
        Read,
        Create,
        LockExisting,
        Write,
        SetPermissions,
        SetOwner,
        Reserve,
        Copy,
        Flush,
        CloseInput,
        CloseOutput,
        Replace,
        Remove,
        FlushFolder,
        SetAccessList,
        LookUp,
        HoldForFlush,
        MakeFolder,
        ListFolder,
        Count
    };
    // The first operation of the kind op, once `after` bytes (reads, writes and copies) or
    // `after` calls (all others) of that kind have gone, fails; for reads, writes and copies
    // only one that starts at `offset` (in the file it reads, or for a write in the file it
    // writes), unless that is -1. It raises `error`, or with short_count delivers less: a read
    // or a copy nothing, as at the end of the file, and a write half its bytes and nothing
    // after, as a disk that fills up.
    struct Fault {
        Op op = Op::None;
        std::uint64_t after = 0;
        std::int64_t offset = -1;
        bool short_count = false;
        models::EInOutError error{models::EInOutError::ACCESS_DENIED};
    };
    // The error of the message table's row for a code of its own (2, 3, 4, 5, 101), or the
    // system's "I/O error <code>" for any other.
    static models::EInOutError error_of(int code);

    explicit FaultyFiles(files::FileSystem& inner) : inner_(inner) {}

    Fault fault;
    bool refuse_copies = false;  // the system will not copy between these files
    bool vanished = false;       // every name reads as missing

    // Called before each operation, with its kind: a test puts there what another user would
    // do at that moment.
    std::function<void(Op)> before;

    // What the run did.
    bool fault_happened = false;
    std::vector<Op> steps;                  // the operations on the new file and its folder, in order
    std::string created;                    // the last new file it made, as its folder's path and its name
    std::uint32_t created_permissions = 0;  // and the bits it had when it was made
    std::int64_t reserved = 0;              // the most room it asked for
    int copies = 0;                         // the copies inside the system that went through

    files::FileStatus status(const std::string& path) override;
    bool concurrent_reads() const override { return false; }  // its record of what the run did is one thread's
    files::FileStatus status(files::FileHandle file) override;
    models::PathParts split_folder(const std::string& path) override { return inner_.split_folder(path); }
    std::uint32_t caller() override { return inner_.caller(); }
    bool open_input(const std::string& path, files::FileHandle& file) override;
    std::size_t read_at(files::FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override;
    PathNames path_names(const std::string& path) override { return inner_.path_names(path); }
    files::FolderHandle open_start(const std::string& path) override;
    Found look_up(files::FolderHandle folder, const std::string& name, Look look) override;
    files::FileStatus status(files::FolderHandle folder) override { return inner_.status(folder); }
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
    std::uint32_t new_file_permissions() override { return inner_.new_file_permissions(); }
    std::int64_t copy_range(files::FileHandle from, std::int64_t from_offset, files::FileHandle to,
                            std::int64_t to_offset, std::int64_t size) override;
    void reserve(files::FileHandle file, std::int64_t size) override;
    void start_writeback(files::FileHandle file) override { inner_.start_writeback(file); }
    void flush(files::FileHandle file) override;
    void close(files::FileHandle file) override;
    void replace(files::FileHandle file, files::FolderHandle folder, const std::string& from,
                 const std::string& to) override;
    void remove_open(files::FileHandle file, files::FolderHandle folder, const std::string& name) override;
    bool hold_for_flush(files::FolderHandle folder, files::FolderHandle& flushable) override;
    void flush(files::FolderHandle folder) override;

private:
    // Whether the operation fails now; amount is the bytes it would move, at is where it starts.
    bool fails(Op op, std::uint64_t amount = 0, std::int64_t at = -1);
    void note(Op op) {
        if (before) before(op);
        steps.push_back(op);
    }
    [[noreturn]] void raise() const { throw fault.error; }

    files::FileSystem& inner_;
    std::uint64_t done_[static_cast<int>(Op::Count)] = {};
    files::FileHandle input_ = -1;                       // the input open now, for the close that fails
    bool full_ = false;                                  // a write came up short: the disk takes no more
    std::map<std::intptr_t, std::string> folder_paths_;  // what a held folder was reached by, for created
};

}  // namespace test_support
