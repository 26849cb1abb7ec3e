// One contract for the platform seam, run against every file system the program runs on:
// the platform's own (POSIX here, Win32 in the Windows suite) and the one in memory that the
// tests and the fuzzer run the whole program on, so that world is shown to behave as the
// real ones do. Each row is a few operations with the results and errors they must give.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <random>

#include "file_system.h"
#include "memory_files.h"

namespace {

using models::EInOutError;
using models::FileHandle;
using models::FileStatus;
using models::FileSystem;
using test_support::Bytes;
using test_support::MemoryFiles;
using Kind = FileStatus::Kind;

// A file system and an empty folder of its own on it.
class World {
public:
    // Virtual, so the unique_ptr<World> in the test deletes the derived world and its folder.
    virtual ~World() = default;
    virtual FileSystem& files() = 0;
    // name inside the world's folder, with '/' between folders
    virtual std::string path(const std::string& name) const = 0;
    // Made as the caller's own folder.
    virtual void make_folder(const std::string& name) = 0;
    // A symbolic link of the caller's own; false where the platform has none the program follows.
    virtual bool make_link(const std::string& name, const std::string& to) = 0;
    // Whether files carry permission bits there.
    virtual bool has_permissions() const = 0;
};

// A real folder under the system's temporary directory, removed again when the world is destroyed.
class PlatformWorld final : public World {
public:
    PlatformWorld() {
        std::random_device seed;
        // The random number in the name gives each world a folder of its own.
        root_ = std::filesystem::temp_directory_path() / ("velmora-contract-" + std::to_string(seed()));
        std::filesystem::create_directory(root_);
    }
    ~PlatformWorld() override {
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FileSystem& files() override { return models::platform_files(); }
    // The root with a trailing separator in '/' form, followed by the name.
    std::string path(const std::string& name) const override { return (root_ / "").generic_u8string() + name; }
    void make_folder(const std::string& name) override { std::filesystem::create_directory(root_ / name); }
    bool make_link(const std::string& name, const std::string& to) override {
#ifdef _WIN32
        (void)name, (void)to;
        return false;  // Windows' links are replaced as names, never followed
#else
        // The link text is stored as given, so a relative target is read from the link's own
        // folder.
        std::filesystem::create_symlink(to, root_ / name);
        return true;
#endif
    }
    bool has_permissions() const override {
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }

private:
    // Set once by the constructor.
    std::filesystem::path root_;
};

class MemoryWorld final : public World {
public:
    // The world's folder exists in memory from the start.
    MemoryWorld() { files_.put_folder("world", false, 0); }
    FileSystem& files() override { return files_; }
    // Relative names under "world/" inside the memory file system.
    std::string path(const std::string& name) const override { return "world/" + name; }
    void make_folder(const std::string& name) override { files_.put_folder(path(name), false, files_.caller_id); }
    bool make_link(const std::string& name, const std::string& to) override {
        // Made with files_.caller_id as owner, as make_folder does.
        files_.put_link(path(name), to, files_.caller_id);
        return true;
    }
    bool has_permissions() const override { return true; }

private:
    MemoryFiles files_;
};

// The characters of s as bytes, with no terminator.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The error an operation raises, as its I/O code; 0 when it raises none.
template <typename Operation>
int io_code_of(Operation operation) {
    try {
        operation();
    } catch (const EInOutError& e) {
        return e.code();
    }
    return 0;
}

// The handle is returned still open, and the caller closes it. EXPECT lets the case go on when
// creation fails.
FileHandle make_file(FileSystem& files, const std::string& path, const Bytes& bytes) {
    FileHandle file = 0;
    EXPECT_TRUE(files.create_new(path, file)) << path;
    EXPECT_EQ(files.write_at(file, 0, bytes.data(), bytes.size()), bytes.size());
    return file;
}

// The buffer is sized from the open file's status, so the whole file is read in one call.
Bytes read_whole(FileSystem& files, const std::string& path) {
    const FileHandle file = files.open_input(path);
    Bytes bytes(static_cast<std::size_t>(files.status(file).size));
    EXPECT_EQ(files.read_at(file, 0, bytes.data(), bytes.size()), bytes.size());
    files.close(file);
    return bytes;
}

struct ContractCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to.
    void (*run)(World&);
};
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

const ContractCase CASES[] = {
    {"a name that is not there",
     [](World& w) {
         FileSystem& f = w.files();
         // A missing name reads as Missing both followed and not followed.
         EXPECT_EQ(f.status(w.path("none")).kind, Kind::Missing);
         EXPECT_EQ(f.link_status(w.path("none")).kind, Kind::Missing);
         EXPECT_FALSE(f.file_exists(w.path("none")));
         FileHandle file = 0;
         // Locking a missing name reports Missing rather than raising.
         EXPECT_EQ(f.lock_existing(w.path("none"), file), FileSystem::Lock::Missing);
         EXPECT_EQ(io_code_of([&] { f.open_input(w.path("none")); }), EInOutError::FILE_NOT_FOUND);
     }},
    {"a name in a folder that is not there",
     [](World& w) {
         FileSystem& f = w.files();
         EXPECT_EQ(f.status(w.path("no folder/m.dkm")).kind, Kind::Missing);
         FileHandle file = 0;
         const int code = io_code_of([&] { f.create_new(w.path("no folder/m.md2"), file); });
         // Either code is accepted for a create in a missing folder.
         EXPECT_TRUE(code == EInOutError::FILE_NOT_FOUND || code == EInOutError::INVALID_FILENAME) << code;
     }},
    {"a folder is no file",
     [](World& w) {
         w.make_folder("sub");
         EXPECT_EQ(w.files().status(w.path("sub")).kind, Kind::Directory);
         // A trailing slash still names the folder.
         EXPECT_EQ(w.files().status(w.path("sub/")).kind, Kind::Directory);
         EXPECT_FALSE(w.files().file_exists(w.path("sub")));
     }},
    {"a new file is made once, for its owner alone",
     [](World& w) {
         FileSystem& f = w.files();
         FileHandle file = 0, again = 0;
         ASSERT_TRUE(f.create_new(w.path("new"), file));
         // A second create on a taken name returns false instead of raising.
         EXPECT_FALSE(f.create_new(w.path("new"), again)) << "the name is taken";
         const FileStatus s = f.status(w.path("new"));
         EXPECT_EQ(s.kind, Kind::Regular);
         if (w.has_permissions()) {
             // The new file gives no bits to group or others.
             EXPECT_EQ(s.permissions & 077, 0u);
         }
         EXPECT_EQ(s.owner, f.caller());
         f.close(file);
     }},
    {"writes and reads at offsets",
     [](World& w) {
         FileSystem& f = w.files();
         const FileHandle out = make_file(f, w.path("f"), text("abcdef"));
         // Writing at 10 past a 6-byte end leaves bytes 6 to 9 as a gap, and the size becomes 12.
         EXPECT_EQ(f.write_at(out, 10, text("xy").data(), 2), 2u);
         f.flush(out);
         f.close(out);
         const FileHandle in = f.open_input(w.path("f"));
         const FileStatus s = f.status(in);
         EXPECT_EQ(s.kind, Kind::Regular);
         EXPECT_EQ(s.size, 12);
         EXPECT_GT(s.occupied, 0);
         Bytes got(12);
         EXPECT_EQ(f.read_at(in, 0, got.data(), got.size()), 12u);
         EXPECT_EQ(got, (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0, 'x', 'y'})) << "the gap reads as zeros";
         EXPECT_EQ(f.read_at(in, 12, got.data(), 4), 0u) << "the end of the file";
         // From offset 8, 8 bytes are asked but only 12 - 8 = 4 remain.
         EXPECT_EQ(f.read_at(in, 8, got.data(), 8), 4u) << "up to the end";
         // Even with size 0, a negative offset must raise.
         EXPECT_NE(io_code_of([&] { f.read_at(in, -1, got.data(), 0); }), 0) << "a negative offset fails";
         f.close(in);
     }},
    {"a new file is held while it is open",
     [](World& w) {
         FileSystem& f = w.files();
         const FileHandle mine = make_file(f, w.path("slot"), text("x"));
         FileHandle other = 0;
         // While the creator holds the file open, another lock is refused as InUse.
         EXPECT_EQ(f.lock_existing(w.path("slot"), other), FileSystem::Lock::InUse);
         f.close(mine);
         // Once closed, the lock succeeds and hands the file over in other.
         ASSERT_EQ(f.lock_existing(w.path("slot"), other), FileSystem::Lock::Taken) << "once closed, it is no one's";
         f.remove_open(other, w.path("slot"));
         f.close(other);
         EXPECT_EQ(f.status(w.path("slot")).kind, Kind::Missing);
     }},
    {"the open file replaces its target",
     [](World& w) {
         FileSystem& f = w.files();
         f.close(make_file(f, w.path("target"), text("old")));
         const FileHandle file = make_file(f, w.path("new"), text("new"));
         // After the replace, only the target name is left, and it holds the new bytes.
         f.replace(file, w.path("new"), w.path("target"));
         f.close(file);
         f.flush_folder_of(w.path("target"));
         EXPECT_EQ(f.status(w.path("new")).kind, Kind::Missing);
         EXPECT_EQ(read_whole(f, w.path("target")), text("new"));
     }},
    {"a removed open file leaves no name",
     [](World& w) {
         FileSystem& f = w.files();
         const FileHandle file = make_file(f, w.path("gone"), text("x"));
         // Removing by an open handle takes the name away before the close.
         f.remove_open(file, w.path("gone"));
         f.close(file);
         EXPECT_EQ(f.status(w.path("gone")).kind, Kind::Missing);
     }},
    {"permission bits and owners",
     [](World& w) {
         FileSystem& f = w.files();
         const FileHandle file = make_file(f, w.path("bits"), text("x"));
         f.set_permissions(file, 0640);
         // KEEP for both changes nothing and succeeds; giving one's own file to oneself also
         // succeeds.
         EXPECT_TRUE(f.set_owner(file, FileSystem::KEEP, FileSystem::KEEP));
         EXPECT_TRUE(f.set_owner(file, f.caller(), FileSystem::KEEP)) << "one's own file to oneself";
         f.close(file);
         if (w.has_permissions()) {
             EXPECT_EQ(f.status(w.path("bits")).permissions, 0640u);
             // New files are never given more than the read and write bits, 0666.
             EXPECT_EQ(f.new_file_permissions() & ~0666u, 0u);
         }
     }},
    {"room, write-back and flush",
     [](World& w) {
         FileSystem& f = w.files();
         const FileHandle file = make_file(f, w.path("room"), text("abc"));
         // Reserves 65536 bytes, yet the file still reads as its 3 written bytes.
         f.reserve(file, 1 << 16);
         f.start_writeback(file);
         f.flush(file);
         f.close(file);
         EXPECT_EQ(read_whole(f, w.path("room")).size(), 3u) << "room is no length";
     }},
    {"a copy inside the system, or a refusal",
     [](World& w) {
         FileSystem& f = w.files();
         f.close(make_file(f, w.path("from"), text("0123456789")));
         const FileHandle in = f.open_input(w.path("from"));
         FileHandle out = 0;
         ASSERT_TRUE(f.create_new(w.path("to"), out));
         // Five bytes from offset 2, "23456", go to offset 1, so the target is 6 bytes with a zero
         // first.
         const std::int64_t moved = f.copy_range(in, 2, out, 1, 5);
         f.close(out);
         f.close(in);
         // A refusal is an allowed answer and ends the case.
         if (moved == FileSystem::COPY_REFUSED) return;
         EXPECT_EQ(moved, 5);
         EXPECT_EQ(read_whole(f, w.path("to")), (Bytes{0, '2', '3', '4', '5', '6'}));
     }},
    {"links are seen, read and followed",
     [](World& w) {
         FileSystem& f = w.files();
         // Where a world makes no links, the case ends here.
         if (!w.make_link("link", "target")) return;
         const FileStatus link = f.link_status(w.path("link"));
         EXPECT_EQ(link.kind, Kind::Link);
         EXPECT_EQ(link.owner, f.caller());
         EXPECT_EQ(f.read_link(w.path("link")), "target") << "the text as it was made";
         // link_status sees the link itself, while status follows it and finds nothing yet.
         EXPECT_EQ(f.status(w.path("link")).kind, Kind::Missing) << "it leads nowhere yet";
         f.close(make_file(f, w.path("target"), text("t")));
         EXPECT_EQ(f.status(w.path("link")).kind, Kind::Regular);
         FileHandle file = 0;
         // A link holds its name against a new file, and is not opened through for locking.
         EXPECT_FALSE(f.create_new(w.path("link"), file)) << "a link takes its name";
         EXPECT_EQ(f.lock_existing(w.path("link"), file), FileSystem::Lock::InUse) << "never opened through a link";
     }},
    {"names split at their last folder",
     [](World& w) {
         // The folder part keeps its trailing '/'; a bare name has an empty folder.
         const models::PathParts parts = w.files().split_folder(w.path("sub/m.md2"));
         EXPECT_EQ(parts.folder, w.path("sub/"));
         EXPECT_EQ(parts.name, "m.md2");
         EXPECT_EQ(w.files().split_folder("m.md2").folder, "");
     }},
};

enum class WorldKind { Platform, Memory };

class FileSystemContract : public ::testing::TestWithParam<std::tuple<WorldKind, ContractCase>> {};

// A fresh world per run, so every case starts in an empty folder.
TEST_P(FileSystemContract, Holds) {
    std::unique_ptr<World> world;
    if (std::get<0>(GetParam()) == WorldKind::Platform)
        world = std::make_unique<PlatformWorld>();
    else
        world = std::make_unique<MemoryWorld>();
    std::get<1>(GetParam()).run(*world);
}

// Turns each character that is not a letter or digit into '_'. "a folder is no file" on the memory
// world gives "Memory_a_folder_is_no_file".
std::string case_name(const ::testing::TestParamInfo<std::tuple<WorldKind, ContractCase>>& info) {
    std::string name = std::get<0>(info.param) == WorldKind::Platform ? "Platform_" : "Memory_";
    for (const char* c = std::get<1>(info.param).name; *c != 0; ++c)
        name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
    return name;
}

// Every case on every world: 2 worlds times 13 cases gives 26 tests.
INSTANTIATE_TEST_SUITE_P(EveryFileSystem, FileSystemContract,
                         ::testing::Combine(::testing::Values(WorldKind::Platform, WorldKind::Memory),
                                            ::testing::ValuesIn(CASES)),
                         case_name);

}  // namespace
