// One contract for the platform seam, run against every file system the program runs on:
// the platform's own (POSIX here, Win32 in the Windows suite) and the one in memory that the
// tests and the fuzzer run the whole program on, so that world is shown to behave as the
// real ones do. Each row is a few operations with the results and errors they must give.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "file_system.h"
#include "memory_files.h"
#include "model_files.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

namespace {

using files::FileHandle;
using files::FileStatus;
using files::FileSystem;
using files::HeldFolder;
using models::EInOutError;
using test_support::Bytes;
using test_support::MemoryFiles;
using Kind = FileStatus::Kind;

// A file system and an empty folder of its own on it.
class World {
public:
    // Every world is owned through a std::unique_ptr<World> in the test body, so this virtual
    // destructor is what lets PlatformWorld remove its folder when a row ends.
    virtual ~World() = default;
    virtual FileSystem& files() = 0;
    // name inside the world's folder, with '/' between folders
    virtual std::string path(const std::string& name) const = 0;
    // Goes around the FileSystem under test: PlatformWorld uses std::filesystem and MemoryWorld
    // writes its entries directly, so a row's setup never depends on the code it checks.
    virtual void make_folder(const std::string& name) = 0;
    // Another user's move: the name from is to from now on, in one step.
    virtual void rename(const std::string& from, const std::string& to) = 0;
    // A symbolic link of the caller's own; false where the platform has none the program follows.
    virtual bool make_link(const std::string& name, const std::string& to) = 0;
    // A named pipe; false where names lead to none.
    virtual bool make_pipe(const std::string& name) = 0;
    // A second name of the file at existing, as another user may make one.
    virtual void make_hard_link(const std::string& name, const std::string& existing) = 0;
    // An access list that gives another user more than the file's bits; false where the
    // file system keeps none.
    virtual bool give_access_list(const std::string& name) = 0;
    // Whether files carry permission bits there.
    virtual bool has_permissions() const = 0;
};

// The platform's own file system, confined to a fresh folder under the system's temporary folder;
// every name a row uses lies under root_.
class PlatformWorld final : public World {
public:
    PlatformWorld() {
        std::random_device seed;
        // A random number in the folder's name keeps one world's folder apart from another's.
        root_ = std::filesystem::temp_directory_path() / ("velmora-contract-" + std::to_string(seed()));
        std::filesystem::create_directory(root_);
    }
    ~PlatformWorld() override {
        // The error_code overload keeps the destructor from throwing; anything left behind is
        // simply not removed.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FileSystem& files() override { return files::platform_files(); }
    // Appending "" gives root_ a trailing separator, and generic form uses '/', so root
    // "/tmp/velmora-contract-7" turns path("sub/m.dkm") into "/tmp/velmora-contract-7/sub/m.dkm"
    // and path("") into the root with a trailing '/'.
    std::string path(const std::string& name) const override { return (root_ / "").generic_u8string() + name; }
    void make_folder(const std::string& name) override { std::filesystem::create_directory(root_ / name); }
    void rename(const std::string& from, const std::string& to) override {
        // Moves the name in one call; each row renames only to a name that is free at that moment,
        // as in the held-folder row's "sub" to "moved", then "other" to "sub".
        std::filesystem::rename(root_ / from, root_ / to);
    }
    void make_hard_link(const std::string& name, const std::string& existing) override {
        // std::filesystem takes the existing file first and the new name second, the reverse of
        // this method's order.
        std::filesystem::create_hard_link(root_ / existing, root_ / name);
    }
#ifdef _WIN32
    // Windows' links at the end of a name are replaced as the names they are, and Wine makes
    // no pipes in folders nor keeps access lists.
    bool make_link(const std::string&, const std::string&) override { return false; }
    // Each false here makes the row that needs the feature return early, or skip its permission
    // checks.
    bool make_pipe(const std::string&) override { return false; }
    bool give_access_list(const std::string&) override { return false; }
    bool has_permissions() const override { return false; }
#else
    bool make_link(const std::string& name, const std::string& to) override {
        // The link holds the text `to` as given, and nothing need exist there; the link row relies
        // on this to see a dangling link first.
        std::filesystem::create_symlink(to, root_ / name);
        return true;
    }
    // A failing mkfifo gives false rather than throwing, so the pipe row just returns.
    bool make_pipe(const std::string& name) override { return mkfifo((root_ / name).c_str(), 0644) == 0; }
    bool give_access_list(const std::string& name) override {
        // Builds without access lists report none, so the access-list row stops after checking a
        // file without one.
        if (!test_support::PLATFORM_KEEPS_ACCESS_LISTS) return false;
        // The list names id 4321, the same id MemoryWorld writes in its own text form; rows only
        // compare lists read back from files, never their bytes.
        const test_support::Bytes list = test_support::posix_access_list(4321);
        return setxattr((root_ / name).c_str(), test_support::ACCESS_LIST_ATTRIBUTE, list.data(), list.size(), 0) == 0;
    }
    bool has_permissions() const override { return true; }
#endif

private:
    // The world's folder, removed with everything in it by the destructor.
    std::filesystem::path root_;
};

// All state lives in files_, a new MemoryFiles for each row, so nothing one row makes is seen by
// another; names are relative, under "world/".
class MemoryWorld final : public World {
public:
    // The world's folder exists from construction on, so a row starts with it present and empty.
    MemoryWorld() { files_.put_folder("world", false, 0); }
    FileSystem& files() override { return files_; }
    std::string path(const std::string& name) const override { return "world/" + name; }
    // Folders, links and pipes are made with files_.caller_id; the link row checks that a link's
    // owner equals caller().
    void make_folder(const std::string& name) override { files_.put_folder(path(name), false, files_.caller_id); }
    // exchange does the one-step move; rows only rename to free names.
    void rename(const std::string& from, const std::string& to) override { files_.exchange(path(from), path(to)); }
    void make_hard_link(const std::string& name, const std::string& existing) override {
        files_.put_hard_link(path(name), path(existing));
    }
    bool make_link(const std::string& name, const std::string& to) override {
        files_.put_link(path(name), to, files_.caller_id);
        return true;
    }
    bool make_pipe(const std::string& name) override {
        files_.put_pipe(path(name), files_.caller_id);
        return true;
    }
    bool give_access_list(const std::string& name) override {
        // at() throws std::out_of_range for a name with no entry; the access-list row calls this
        // only after making the file.
        MemoryFiles::Entry* e = &files_.entries.at(path(name));
        e->access_list = "user:4321:rw-";
        return true;
    }
    bool has_permissions() const override { return true; }

private:
    MemoryFiles files_;
};

// Copies the characters alone, with no terminating zero: text("xy") has size 2.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The error an operation raises, as its I/O code; 0 when it raises none.
template <typename Operation>
int io_code_of(Operation operation) {
    // Only EInOutError is caught; any other exception leaves the row and fails it. A call that
    // fails by returning false also gives 0.
    try {
        operation();
    } catch (const EInOutError& e) {
        return e.code();
    }
    return 0;
}

// The folder that path names, held: walked from its start a part at a time, never through a link.
HeldFolder hold(FileSystem& files, const std::string& path) {
    // Starts from open_start, where the path's name begins, and looks up each part with
    // Look::Part, which enters a folder but never a link; "world/sub" takes two look-ups.
    HeldFolder folder(files, files.open_start(path));
    for (const std::string& part : files.path_names(path).parts) {
        // Skips empty parts, such as the one a trailing '/' leaves (path("") always ends in one),
        // and "." parts, which name the same folder.
        if (part.empty() || part == ".") continue;
        const FileSystem::Found found = files.look_up(folder.get(), part, FileSystem::Look::Part);
        EXPECT_TRUE(found.entered) << part << " of " << path;
        // After a failed step the failure is recorded and the deepest folder reached is returned,
        // so the row goes on there.
        if (!found.entered) break;
        folder = HeldFolder(files, found.folder);
    }
    return folder;
}

// The world's own folder, held.
HeldFolder home(World& w) { return hold(w.files(), w.path("")); }

// Look::Target reports the entry itself without entering it; for a link it gives Kind::Link rather
// than the link's target.
FileStatus looked_at(World& w, const HeldFolder& folder, const std::string& name) {
    return w.files().look_up(folder.get(), name, FileSystem::Look::Target).status;
}

// create_new fails when the name is taken, so each name may be made only once per row; the handle
// comes back open, and the caller must close it.
FileHandle make_file(FileSystem& files, const HeldFolder& folder, const std::string& name, const Bytes& bytes) {
    FileHandle file = 0;
    EXPECT_TRUE(files.create_new(folder.get(), name, file)) << name;
    EXPECT_EQ(files.write_at(file, 0, bytes.data(), bytes.size()), bytes.size());
    return file;
}

// Opens by path, so a link on the way is followed; the buffer is sized from the open file's
// status, and a single read must fill it.
Bytes read_whole(FileSystem& files, const std::string& path) {
    FileHandle file = 0;
    EXPECT_TRUE(files.open_input(path, file)) << path;
    Bytes bytes(static_cast<std::size_t>(files.status(file).size));
    EXPECT_EQ(files.read_at(file, 0, bytes.data(), bytes.size()), bytes.size());
    files.close(file);
    return bytes;
}

// Rows are captureless lambdas turned into plain function pointers, so CASES can be a constant
// array.
struct ContractCase {
    const char* name;
    void (*run)(World&);
};
// googletest prints a parameter through PrintTo, so a failure names the row instead of dumping its
// bytes.
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

// Each row runs once per world, each time on a new world; a row that needs a feature the world
// lacks returns early and passes.
const ContractCase CASES[] = {
    {"a name that is not there",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         // A missing name is a status, not an error, for status, look_up, file_exists and
         // lock_existing alike.
         EXPECT_EQ(f.status(w.path("none")).kind, Kind::Missing);
         EXPECT_EQ(looked_at(w, folder, "none").kind, Kind::Missing);
         EXPECT_EQ(f.look_up(folder.get(), "none", FileSystem::Look::Part).entered, false);
         EXPECT_FALSE(f.file_exists(w.path("none")));
         FileHandle file = 0;
         EXPECT_EQ(f.lock_existing(folder.get(), "none", file), FileSystem::Lock::Missing);
         // open_input, in contrast, raises FILE_NOT_FOUND for a missing name, while for a folder
         // or a pipe it returns false.
         EXPECT_EQ(io_code_of([&] { f.open_input(w.path("none"), file); }), EInOutError::FILE_NOT_FOUND);
     }},
    {"a name in a folder that is not there",
     [](World& w) {
         FileSystem& f = w.files();
         EXPECT_EQ(f.status(w.path("no folder/m.dkm")).kind, Kind::Missing);
         EXPECT_EQ(looked_at(w, home(w), "no folder").kind, Kind::Missing);
     }},
    {"a folder is no file",
     [](World& w) {
         FileSystem& f = w.files();
         w.make_folder("sub");
         EXPECT_EQ(f.status(w.path("sub")).kind, Kind::Directory);
         // A trailing '/' still names the folder.
         EXPECT_EQ(f.status(w.path("sub/")).kind, Kind::Directory);
         EXPECT_FALSE(f.file_exists(w.path("sub")));
         const HeldFolder folder = home(w);
         const FileSystem::Found target = f.look_up(folder.get(), "sub", FileSystem::Look::Target);
         EXPECT_EQ(target.status.kind, Kind::Directory);
         EXPECT_FALSE(target.entered) << "a target is looked at, not entered";
         const FileSystem::Found part = f.look_up(folder.get(), "sub", FileSystem::Look::Part);
         // A Part look-up hands back an open folder handle that the caller must close itself.
         ASSERT_TRUE(part.entered);
         f.close(part.folder);
         FileHandle file = 0;
         EXPECT_FALSE(f.open_input(w.path("sub"), file)) << "no regular file";
     }},
    {"a new file is made once, for its owner alone",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         FileHandle file = 0, again = 0;
         ASSERT_TRUE(f.create_new(folder.get(), "new", file));
         EXPECT_FALSE(f.create_new(folder.get(), "new", again)) << "the name is taken";
         const FileStatus s = looked_at(w, folder, "new");
         EXPECT_EQ(s.kind, Kind::Regular);
         if (w.has_permissions()) {
             // 077 masks the group and other bits, which must all be clear on a new file.
             EXPECT_EQ(s.permissions & 077, 0u);
         }
         EXPECT_EQ(s.owner, f.caller());
         f.close(file);
         EXPECT_EQ(f.status(w.path("new")).kind, Kind::Regular) << "and so it is by its name";
     }},
    {"writes and reads at offsets",
     [](World& w) {
         FileSystem& f = w.files();
         const FileHandle out = make_file(f, home(w), "f", text("abcdef"));
         // Writing at offset 10 past the 6-byte end leaves a 4-byte gap, so the file grows to 12.
         EXPECT_EQ(f.write_at(out, 10, text("xy").data(), 2), 2u);
         f.flush(out);
         f.close(out);
         FileHandle in = 0;
         ASSERT_TRUE(f.open_input(w.path("f"), in));
         const FileStatus s = f.status(in);
         EXPECT_EQ(s.kind, Kind::Regular);
         EXPECT_EQ(s.size, 12);
         EXPECT_GT(s.occupied, 0);
         Bytes got(12);
         EXPECT_EQ(f.read_at(in, 0, got.data(), got.size()), 12u);
         EXPECT_EQ(got, (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0, 'x', 'y'})) << "the gap reads as zeros";
         EXPECT_EQ(f.read_at(in, 12, got.data(), 4), 0u) << "the end of the file";
         // From offset 8 only 12 - 8 = 4 bytes remain, so a request for 8 returns 4.
         EXPECT_EQ(f.read_at(in, 8, got.data(), 8), 4u) << "up to the end";
         EXPECT_NE(io_code_of([&] { f.read_at(in, -1, got.data(), 0); }), 0) << "a negative offset fails";
         f.close(in);
     }},
    {"a new file is held while it is open",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         const FileHandle mine = make_file(f, folder, "slot", text("x"));
         FileHandle other = 0;
         // While the creator holds the file open, another attempt to take it reports InUse.
         EXPECT_EQ(f.lock_existing(folder.get(), "slot", other), FileSystem::Lock::InUse);
         f.close(mine);
         ASSERT_EQ(f.lock_existing(folder.get(), "slot", other), FileSystem::Lock::Taken)
             << "once closed, it is no one's";
         // The name is removed through the open handle that holds the file.
         f.remove_open(other, folder.get(), "slot");
         f.close(other);
         EXPECT_EQ(f.status(w.path("slot")).kind, Kind::Missing);
     }},
    // Someone made a second name for a file at a name a run may have left: removing it would
    // take a link from a file that is no leftover, whoever owns it.
    {"a file of two names is no run's to remove",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         f.close(make_file(f, folder, "file", text("x")));
         w.make_hard_link("slot", "file");
         FileHandle file = 0;
         // Once the file has a second name, lock_existing refuses it under either name, and both
         // names keep the same contents.
         EXPECT_EQ(f.lock_existing(folder.get(), "slot", file), FileSystem::Lock::InUse);
         EXPECT_EQ(f.lock_existing(folder.get(), "file", file), FileSystem::Lock::InUse);
         EXPECT_EQ(read_whole(f, w.path("slot")), text("x"));
         EXPECT_EQ(read_whole(f, w.path("file")), text("x"));
     }},
    {"the open file replaces its target",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         f.close(make_file(f, folder, "target", text("old")));
         const FileHandle file = make_file(f, folder, "new", text("new"));
         files::FolderHandle flushable{};
         const bool flushes = f.hold_for_flush(folder.get(), flushable);  // before the change
         // An empty HeldFolder stands in when the world gives no folder handle to flush, and the
         // flush after the rename is then skipped.
         const HeldFolder names = flushes ? HeldFolder(f, flushable) : HeldFolder();
         // Moves the open file from "new" onto "target" in one step, replacing the old file.
         f.replace(file, folder.get(), "new", "target");
         f.close(file);
         if (flushes) f.flush(names.get());
         EXPECT_EQ(f.status(w.path("new")).kind, Kind::Missing);
         EXPECT_EQ(read_whole(f, w.path("target")), text("new"));
     }},
    {"a removed open file leaves no name",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         const FileHandle file = make_file(f, folder, "gone", text("x"));
         f.remove_open(file, folder.get(), "gone");
         f.close(file);
         EXPECT_EQ(f.status(w.path("gone")).kind, Kind::Missing);
     }},
    {"permission bits and owners",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         const FileHandle file = make_file(f, folder, "bits", text("x"));
         f.set_permissions(file, 0640);
         EXPECT_TRUE(f.set_owner(file, FileSystem::KEEP, FileSystem::KEEP));
         // Giving one's own file to oneself must succeed; KEEP on both ids leaves the owner and
         // group as they were.
         EXPECT_TRUE(f.set_owner(file, f.caller(), FileSystem::KEEP)) << "one's own file to oneself";
         f.close(file);
         if (w.has_permissions()) {
             EXPECT_EQ(looked_at(w, folder, "bits").permissions, 0640u);
             // New files may get at most read and write bits, never execute bits and never bits
             // above 0666.
             EXPECT_EQ(f.new_file_permissions() & ~0666u, 0u);
         }
     }},
    {"an access list goes from one file to another",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         f.close(make_file(f, folder, "plain", text("p")));
         // An empty string means the file has no access list.
         EXPECT_EQ(f.look_up(folder.get(), "plain", FileSystem::Look::Target).access_list, "") << "a file without one";
         f.close(make_file(f, folder, "listed", text("l")));
         if (!w.give_access_list("listed")) return;
         const std::string list = f.look_up(folder.get(), "listed", FileSystem::Look::Target).access_list;
         ASSERT_FALSE(list.empty());
         const FileHandle file = make_file(f, folder, "new", text("n"));
         f.set_access_list(file, list);
         f.close(file);
         EXPECT_EQ(f.look_up(folder.get(), "new", FileSystem::Look::Target).access_list, list);
         // Part look-ups do not read access lists, so a file that has one still reads as empty
         // there.
         EXPECT_EQ(f.look_up(folder.get(), "new", FileSystem::Look::Part).access_list, "") << "read of targets alone";
     }},
    {"room, write-back and flush",
     [](World& w) {
         FileSystem& f = w.files();
         const FileHandle file = make_file(f, home(w), "room", text("abc"));
         // Reserves 65536 bytes of room, which must not change the file's length.
         f.reserve(file, 1 << 16);
         f.start_writeback(file);
         f.flush(file);
         f.close(file);
         EXPECT_EQ(read_whole(f, w.path("room")).size(), 3u) << "room is no length";
     }},
    {"a copy inside the system, or a refusal",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         f.close(make_file(f, folder, "from", text("0123456789")));
         FileHandle in = 0, out = 0;
         ASSERT_TRUE(f.open_input(w.path("from"), in));
         ASSERT_TRUE(f.create_new(folder.get(), "to", out));
         // Five bytes from offset 2, "23456", go to offset 1 of the empty output, so its byte 0 is
         // a gap and reads as zero.
         const std::int64_t moved = f.copy_range(in, 2, out, 1, 5);
         f.close(out);
         f.close(in);
         // A world with no copy inside the system refuses, and the row checks nothing more.
         if (moved == FileSystem::COPY_REFUSED) return;
         EXPECT_EQ(moved, 5);
         EXPECT_EQ(read_whole(f, w.path("to")), (Bytes{0, '2', '3', '4', '5', '6'}));
     }},
    {"links are seen and read, never followed",
     [](World& w) {
         FileSystem& f = w.files();
         if (!w.make_link("link", "target")) return;
         const HeldFolder folder = home(w);
         // Both kinds of look-up see the link itself, owned by the caller, with its text as made,
         // and enter neither.
         for (const FileSystem::Look look : {FileSystem::Look::Part, FileSystem::Look::Target}) {
             const FileSystem::Found found = f.look_up(folder.get(), "link", look);
             EXPECT_EQ(found.status.kind, Kind::Link);
             EXPECT_EQ(found.status.owner, f.caller());
             EXPECT_EQ(found.link, "target") << "the text as it was made";
             EXPECT_FALSE(found.entered);
         }
         // By path, a link is followed: Missing while nothing stands at "target", Regular once the
         // file is made.
         EXPECT_EQ(f.status(w.path("link")).kind, Kind::Missing) << "it leads nowhere yet";
         f.close(make_file(f, folder, "target", text("t")));
         EXPECT_EQ(f.status(w.path("link")).kind, Kind::Regular) << "by its name, a link is followed";
         FileHandle file = 0;
         // create_new does not replace the link, and lock_existing refuses it rather than open the
         // file behind it.
         EXPECT_FALSE(f.create_new(folder.get(), "link", file)) << "a link takes its name";
         EXPECT_EQ(f.lock_existing(folder.get(), "link", file), FileSystem::Lock::InUse)
             << "never opened through a link";
         w.make_folder("sub");
         ASSERT_TRUE(w.make_link("to sub", "sub"));
         // Look::Part does not enter a link, even one whose target is a folder.
         EXPECT_FALSE(f.look_up(folder.get(), "to sub", FileSystem::Look::Part).entered)
             << "a link to a folder is no folder";
     }},
    {"a held folder is the folder it was, whatever its name becomes",
     [](World& w) {
         FileSystem& f = w.files();
         w.make_folder("sub");
         w.make_folder("other");
         // The held handle stays with the folder itself through both renames, as the checks below
         // show.
         const HeldFolder sub = hold(f, w.path("sub"));
         w.rename("sub", "moved");
         w.rename("other", "sub");  // another folder now has the name
         FileHandle file = 0;
         ASSERT_TRUE(f.create_new(sub.get(), "made", file));
         f.close(file);
         EXPECT_EQ(f.status(w.path("moved/made")).kind, Kind::Regular) << "in the folder held";
         EXPECT_EQ(f.status(w.path("sub/made")).kind, Kind::Missing) << "not in the one that took its name";
         EXPECT_EQ(looked_at(w, sub, "made").kind, Kind::Regular);
         EXPECT_EQ(f.status(sub.get()).kind, Kind::Directory);
     }},
    {"the parent of a held folder",
     [](World& w) {
         FileSystem& f = w.files();
         w.make_folder("sub");
         const HeldFolder sub = hold(f, w.path("sub"));
         // ".." looked up as a part enters the parent of the held folder.
         const FileSystem::Found parent = f.look_up(sub.get(), "..", FileSystem::Look::Part);
         ASSERT_TRUE(parent.entered);
         const HeldFolder up(f, parent.folder);
         FileHandle file = 0;
         ASSERT_TRUE(f.create_new(up.get(), "beside", file));
         f.close(file);
         EXPECT_EQ(f.status(w.path("beside")).kind, Kind::Regular);
     }},
    {"a pipe is looked at, never opened",
     [](World& w) {
         FileSystem& f = w.files();
         if (!w.make_pipe("pipe")) return;
         // A pipe shows as Kind::Other, and open_input returns false without opening it.
         EXPECT_EQ(looked_at(w, home(w), "pipe").kind, Kind::Other);
         EXPECT_EQ(f.status(w.path("pipe")).kind, Kind::Other);
         FileHandle file = 0;
         EXPECT_FALSE(f.open_input(w.path("pipe"), file)) << "no regular file";
     }},
    {"names split at their last folder, and a part at a time",
     [](World& w) {
         FileSystem& f = w.files();
         const models::PathParts parts = f.split_folder(w.path("sub/m.md2"));
         // The folder part keeps its trailing '/'; a bare name has an empty folder part.
         EXPECT_EQ(parts.folder, w.path("sub/"));
         EXPECT_EQ(parts.name, "m.md2");
         EXPECT_EQ(f.split_folder("m.md2").folder, "");
         // A relative name as it stands; or where the system reads every name whole first
         // (Windows: the current folder in front, "." resolved), the full name's parts.
         const FileSystem::PathNames relative = f.path_names("a/./b/");
         const std::vector<std::string> tail =
             relative.absolute ? std::vector<std::string>{"a", "b", ""} : std::vector<std::string>{"a", ".", "b", ""};
         // Only the tail is compared, since an absolute result may have the current folder's parts
         // in front; a relative one ends "a", ".", "b", "".
         ASSERT_GE(relative.parts.size(), tail.size());
         EXPECT_EQ(std::vector<std::string>(relative.parts.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                            relative.parts.end()),
                   tail);
         EXPECT_EQ(f.path_names("m.md2").parts.back(), "m.md2");
     }},
    {"a folder is made and held in a held folder, and never through a link",
     [](World& w) {
         FileSystem& f = w.files();
         const HeldFolder folder = home(w);
         const HeldFolder made(f, f.make_folder(folder.get(), "made"));
         EXPECT_EQ(f.status(w.path("made")).kind, Kind::Directory);
         // make_folder on an existing folder holds that folder and raises no error.
         const HeldFolder again(f, f.make_folder(folder.get(), "made"));  // one that is there is taken
         FileHandle file = 0;
         ASSERT_TRUE(f.create_new(again.get(), "inside", file));
         f.close(file);
         EXPECT_EQ(f.status(w.path("made/inside")).kind, Kind::Regular);
         f.close(make_file(f, folder, "plain", text("x")));
         // An existing regular file refuses with INVALID_FILENAME, a link with ACCESS_DENIED.
         EXPECT_EQ(io_code_of([&] { f.make_folder(folder.get(), "plain"); }), EInOutError::INVALID_FILENAME);
         if (w.make_link("link", w.path("made"))) {
             EXPECT_EQ(io_code_of([&] { f.make_folder(folder.get(), "link"); }), EInOutError::ACCESS_DENIED)
                 << "a link to a folder is refused, not followed";
         }
     }},
    {"a held folder lists its names as they stand",
     [](World& w) {
         FileSystem& f = w.files();
         w.make_folder("sub");
         const HeldFolder folder = home(w);
         f.close(make_file(f, folder, "File.DKM", text("x")));
         const bool linked = w.make_link("link", w.path("sub"));
         std::map<std::string, Kind> names;
         for (const FileSystem::FolderEntry& e : f.list_folder(folder.get())) names[e.name] = e.kind;
         std::map<std::string, Kind> expected{{"File.DKM", Kind::Regular}, {"sub", Kind::Directory}};
         if (linked) expected["link"] = Kind::Link;
         // The map must match exactly: the name's case as made, the link as Link, and no further
         // entries such as "." or "..".
         EXPECT_EQ(names, expected);
     }},
    {"a folder is held from where its name starts",
     [](World& w) {
         FileSystem& f = w.files();
         w.make_folder("sub");
         const HeldFolder sub = hold(f, w.path("sub"));  // from the root, a drive or the current folder
         FileHandle file = 0;
         ASSERT_TRUE(f.create_new(sub.get(), "reached", file));
         f.close(file);
         EXPECT_EQ(f.status(w.path("sub/reached")).kind, Kind::Regular);
     }},
};

enum class WorldKind { Platform, Memory };

class FileSystemContract : public ::testing::TestWithParam<std::tuple<WorldKind, ContractCase>> {};

// Every test builds its own world, and unique_ptr destroys it afterwards, removing the platform
// folder.
TEST_P(FileSystemContract, Holds) {
    std::unique_ptr<World> world;
    if (std::get<0>(GetParam()) == WorldKind::Platform) world = std::make_unique<PlatformWorld>();
    else world = std::make_unique<MemoryWorld>();
    std::get<1>(GetParam()).run(*world);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<WorldKind, ContractCase>>& info) {
    std::string name = std::get<0>(info.param) == WorldKind::Platform ? "Platform_" : "Memory_";
    // Test names may hold only letters, digits and '_', so "a name that is not there" in the
    // memory world becomes Memory_a_name_that_is_not_there.
    for (const char* c = std::get<1>(info.param).name; *c != 0; ++c)
        name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
    return name;
}

// Combine gives every world with every row: 2 × 21 = 42 tests.
INSTANTIATE_TEST_SUITE_P(EveryFileSystem, FileSystemContract,
                         ::testing::Combine(::testing::Values(WorldKind::Platform, WorldKind::Memory),
                                            ::testing::ValuesIn(CASES)),
                         case_name);

}  // namespace
