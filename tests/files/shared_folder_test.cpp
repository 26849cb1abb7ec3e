// Shared folders, on both file systems the program runs on: the platform's own, where root
// (as CI runs) makes other users' files and links, and the one in memory, which keeps owners,
// links and locks as POSIX does and runs on every platform the suite runs on. Each row lays
// out a folder beside the file "victim": links that others planted, files that dead and live
// runs left, an older output and its owner; then the whole program converts shared/m.dkm,
// and the row says what must come of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "driver.h"
#include "faulty_files.h"
#include "memory_files.h"
#include "model_files.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace {

using namespace test_support;

constexpr std::uint32_t CALLER = 0;    // root, as CI runs
constexpr std::uint32_t OTHER = 4321;  // ids with no account: the kernel needs none
constexpr std::uint32_t OTHER_GROUP = 4322;
constexpr std::uint32_t COLLEAGUE = 4323;  // a user of the team's group, TEAM
constexpr std::uint32_t TEAM = 4324;

const Bytes OLD = {'o', 'l', 'd'};
const Bytes LEFT = {'l', 'e', 'f', 't'};
const Bytes LIVE = {'l', 'i', 'v', 'e'};

// Names a killed run may have left: the run's own fixed hidden names beside the target.
std::string slot(int number) { return ".m.md2.velmora-" + std::to_string(number) + ".tmp"; }

enum class FolderKind {
    Plain,   // 0755
    Sticky,  // 01777, as /tmp: everyone may write it, and only a name's owner may remove the name
    Open,    // 0777 without the sticky bit
    Drop,    // 0333: its users may make and remove names there, but not list them
};

// What a run of the program left.
struct Ran {
    int status = -1;
    std::string last_line;  // of standard output
    std::string created;    // the new file it made, as its folder's path and its name
    std::string reason;     // the line for standard error that tells what was refused and why
};

// A file system and a folder of its own on it, laid out as a row asks.
class World {
public:
    virtual ~World() = default;
    virtual std::string path(const std::string& name) const = 0;
    // Each of these is false where this world cannot make what is asked (the platform's, when
    // it is not root).
    virtual bool folder(const std::string& name, FolderKind kind, std::uint32_t owner) = 0;
    virtual bool file(const std::string& name, const Bytes& bytes, std::uint32_t owner = CALLER,
                      std::uint32_t group = CALLER, std::uint32_t permissions = 0644) = 0;
    virtual bool link(const std::string& name, const std::string& to, std::uint32_t owner) = 0;
    // A second name of the file at existing.
    virtual bool hard_link(const std::string& name, const std::string& existing) = 0;
    // A file held open and locked, as a live run holds its new file, wherever that run is.
    virtual bool live_run(const std::string& name) = 0;
    // A default access list on a folder, which every file made in it from then on inherits:
    // read and write for user, on top of the bits.
    virtual bool default_list(const std::string& folder, std::uint32_t user) = 0;
    // The run's caller in place of root.
    virtual bool act_as(std::uint32_t user, const std::vector<std::uint32_t>& groups) = 0;
    virtual Ran run(const std::vector<std::string>& arguments) = 0;

    // What stands at a name, never through a link.
    struct Seen {
        bool exists = false;
        bool link = false;
        Bytes bytes;
        std::uint32_t owner = 0, group = 0, permissions = 0;
        std::size_t names = 0;  // the file's hard links
        Bytes access_list;      // in the kernel's own form; empty for none
    };
    virtual Seen seen(const std::string& name) const = 0;
    virtual std::vector<std::string> names(const std::string& folder) const = 0;  // sorted
    virtual std::uint32_t new_file_permissions() = 0;
    // Whether a folder that may be entered but not read can be held on the way (O_PATH): a
    // plain POSIX build refuses one, as a name it cannot walk.
    virtual bool holds_unreadable_folders() const = 0;
};

// The program's run on a file system, as the console and the report show it.
Ran run_on(files::FileSystem& system, const std::vector<std::string>& arguments) {
    FaultyFiles files(system);  // no fault: it keeps the name of the new file
    MemoryConsole console;
    Ran ran;
    ran.status = 0;
    try {
        velmora::run_velmora(arguments, console, files);
    } catch (const models::Error& e) {
        ran.status = 1;
        console.lines.push_back(velmora::fatal_report_lines(e, "Velmora")[1]);
        ran.reason = velmora::refusal_line(e);
    }
    ran.last_line = console.lines.empty() ? std::string() : console.lines.back();
    ran.created = files.created;
    return ran;
}

class MemoryWorld final : public World {
public:
    MemoryWorld() { files_.put_folder("world", false, CALLER); }
    std::string path(const std::string& name) const override { return "world/" + name; }
    bool folder(const std::string& name, FolderKind kind, std::uint32_t owner) override {
        files_.put_folder(path(name), kind == FolderKind::Sticky, owner).permissions = kind == FolderKind::Plain ? 0755
                                                                                       : kind == FolderKind::Drop
                                                                                           ? 0333
                                                                                           : 0777;
        return true;
    }
    bool file(const std::string& name, const Bytes& bytes, std::uint32_t owner, std::uint32_t group,
              std::uint32_t permissions) override {
        MemoryFiles::Entry& e = files_.put(path(name), bytes);
        e.owner = owner;
        e.group = group;
        e.permissions = permissions;
        return true;
    }
    bool link(const std::string& name, const std::string& to, std::uint32_t owner) override {
        files_.put_link(path(name), to, owner);
        return true;
    }
    bool hard_link(const std::string& name, const std::string& existing) override {
        files_.put_hard_link(path(name), path(existing));
        return true;
    }
    bool live_run(const std::string& name) override {
        files_.put(path(name), LIVE).held = true;
        return true;
    }
    bool default_list(const std::string& folder, std::uint32_t user) override {
        const Bytes list = posix_access_list(user);
        files_.entries.at(path(folder)).default_access_list.assign(list.begin(), list.end());
        return true;
    }
    bool act_as(std::uint32_t user, const std::vector<std::uint32_t>& groups) override {
        files_.caller_id = user;
        files_.caller_groups = groups;
        return true;
    }
    Ran run(const std::vector<std::string>& arguments) override {
        const Ran ran = run_on(files_, arguments);
        EXPECT_EQ(files_.folders_held(), 0u) << "a folder is still held";
        EXPECT_EQ(files_.stop_cleanup(), "") << "a stop would still remove a file";
        return ran;
    }
    Seen seen(const std::string& name) const override {
        Seen s;
        const MemoryFiles::Entry* e = files_.entry(path(name));
        if (e == nullptr) return s;
        s.exists = true;
        s.link = e->kind == MemoryFiles::Entry::Kind::Link;
        if (e->kind == MemoryFiles::Entry::Kind::File) s.bytes = *e->data;
        s.owner = e->owner;
        s.group = e->group;
        s.permissions = e->permissions;
        s.names = files_.links_of(path(name));
        s.access_list.assign(e->access_list.begin(), e->access_list.end());
        return s;
    }
    std::vector<std::string> names(const std::string& folder) const override {
        const std::string prefix = folder.empty() ? path("") : path(folder) + "/";
        std::vector<std::string> found;
        for (const auto& entry : files_.entries)
            if (entry.first.compare(0, prefix.size(), prefix) == 0 &&
                entry.first.find('/', prefix.size()) == std::string::npos)
                found.push_back(entry.first.substr(prefix.size()));
        return found;  // a map's keys: sorted
    }
    std::uint32_t new_file_permissions() override { return files_.new_permissions; }
    bool holds_unreadable_folders() const override { return true; }

private:
    MemoryFiles files_;
};

#ifndef _WIN32
class PlatformWorld final : public World {
public:
    PlatformWorld() { chmod(dir_.path().c_str(), 0755); }  // the other users must reach the folders inside
    ~PlatformWorld() override {
        for (int fd : live_) close(fd);
    }
    std::string path(const std::string& name) const override { return dir_.file(name); }
    bool folder(const std::string& name, FolderKind kind, std::uint32_t owner) override {
        const mode_t mode = kind == FolderKind::Plain    ? 0755
                            : kind == FolderKind::Sticky ? 01777
                            : kind == FolderKind::Drop   ? 0333
                                                         : 0777;
        return mkdir(path(name).c_str(), 0755) == 0 && chmod(path(name).c_str(), mode) == 0 &&
               given(name, owner, owner);
    }
    bool file(const std::string& name, const Bytes& bytes, std::uint32_t owner, std::uint32_t group,
              std::uint32_t permissions) override {
        write_file(path(name), bytes);
        return chmod(path(name).c_str(), static_cast<mode_t>(permissions)) == 0 && given(name, owner, group);
    }
    bool link(const std::string& name, const std::string& to, std::uint32_t owner) override {
        const std::string at = path(name);
        if (owner == CALLER) return symlink(to.c_str(), at.c_str()) == 0;
        return as_user(owner, owner, [&] { return symlink(to.c_str(), at.c_str()) == 0; });  // made by its owner
    }
    bool hard_link(const std::string& name, const std::string& existing) override {
        return ::link(path(existing).c_str(), path(name).c_str()) == 0;
    }
    bool live_run(const std::string& name) override {
        const int fd = open(path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        live_.push_back(fd);
        return flock(fd, LOCK_EX) == 0 && write(fd, LIVE.data(), LIVE.size()) == static_cast<ssize_t>(LIVE.size());
    }
    bool default_list(const std::string& folder, std::uint32_t user) override {
        const Bytes list = posix_access_list(user);
        return PLATFORM_KEEPS_ACCESS_LISTS &&
               setxattr(path(folder).c_str(), "system.posix_acl_default", list.data(), list.size(), 0) == 0;
    }
    bool act_as(std::uint32_t user, const std::vector<std::uint32_t>& groups) override {
        user_ = user;
        groups_ = groups;
        return running_as_root();
    }
    Ran run(const std::vector<std::string>& arguments) override {
        if (user_ == CALLER) return run_on(files::platform_files(), arguments);
        // In a process of the caller's own, which tells what it saw through a pipe.
        int seen[2];
        if (pipe(seen) != 0) return Ran{};
        const bool ended = as_user(
            user_, groups_.front(),
            [&] {
                close(seen[0]);
                const Ran ran = run_on(files::platform_files(), arguments);
                const std::string text =
                    std::to_string(ran.status) + "\n" + ran.created + "\n" + ran.reason + "\n" + ran.last_line;
                return write(seen[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            },
            groups_);
        close(seen[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(seen[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(seen[0]);
        Ran ran;
        const std::vector<std::string> lines = split_lines(text);
        if (!ended || lines.size() < 3) return ran;
        ran.status = std::stoi(lines[0]);
        ran.created = lines[1];
        ran.reason = lines[2];
        ran.last_line = lines.size() > 3 ? lines[3] : std::string();
        return ran;
    }
    Seen seen(const std::string& name) const override {
        Seen s;
        struct stat st {};
        if (lstat(path(name).c_str(), &st) != 0) return s;
        s.exists = true;
        s.link = S_ISLNK(st.st_mode);
        if (S_ISREG(st.st_mode)) s.bytes = read_file(path(name));
        s.owner = st.st_uid;
        s.group = st.st_gid;
        s.permissions = st.st_mode & 07777;
        s.names = st.st_nlink;
        Bytes list(1024);
        const ssize_t length = lgetxattr(path(name).c_str(), ACCESS_LIST_ATTRIBUTE, list.data(), list.size());
        if (length > 0) s.access_list.assign(list.begin(), list.begin() + length);
        return s;
    }
    std::vector<std::string> names(const std::string& folder) const override {
        return ScratchDir::names_of(path(folder));
    }
    std::uint32_t new_file_permissions() override { return files::platform_files().new_file_permissions(); }
    bool holds_unreadable_folders() const override { return PLATFORM_LOOKS_WITHOUT_OPENING; }

private:
    // Another user's name, given to them: only root may.
    bool given(const std::string& name, std::uint32_t owner, std::uint32_t group) {
        if (owner == CALLER && group == CALLER) return true;
        return running_as_root() && lchown(path(name).c_str(), owner, group) == 0;
    }
    ScratchDir dir_;
    std::vector<int> live_;
    std::uint32_t user_ = CALLER;
    std::vector<std::uint32_t> groups_;
};
#endif

struct SharedCase {
    const char* name;
    // Lays out the folder shared, and anything beside it but victim and the input,
    // shared/m.dkm, which the test puts there; false where the world cannot.
    bool (*lay_out)(World&);
    // "File access denied." with nothing written; or the name, under the world's folder, of the
    // file that holds the conversion.
    const char* replaced;
    std::vector<std::string> names;     // in shared afterwards, sorted
    void (*check)(World&, const Ran&);  // what else the row promises; may be null
};
void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* REFUSED = nullptr;

std::vector<std::string> every_slot_and(std::vector<std::string> names) {
    for (int n = 0; n < files::NEW_FILE_SLOTS; ++n) names.push_back(slot(n));
    std::sort(names.begin(), names.end());
    return names;
}

// The new file had a name that no one can foresee.
void unforeseen_name(World& w, const Ran& ran) {
    const std::string stem = w.path("shared/.m.md2.velmora-r");
    EXPECT_EQ(ran.created.compare(0, stem.size(), stem), 0) << ran.created;
}

// Whether an access list in the kernel's own form gives user an entry of its own.
bool lists_user(const Bytes& list, std::uint32_t user) {
    for (std::size_t at = 4; at + 8 <= list.size(); at += 8) {
        const std::uint32_t tag = list[at] | list[at + 1] << 8;
        const std::uint32_t id =
            list[at + 4] | list[at + 5] << 8 | list[at + 6] << 16 | static_cast<std::uint32_t>(list[at + 7]) << 24;
        if (tag == 0x02 && id == user) return true;
    }
    return false;
}

const SharedCase SHARED_CASES[] = {
    // Links. The kernel refuses open() through a link that another user planted in a sticky
    // folder (fs.protected_symlinks); Velmora, which follows the links itself, refuses as well.
    {"a link planted by another user in a sticky folder",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, CALLER) && w.link("shared/m.md2", "../victim", OTHER);
     },
     REFUSED,
     {"m.dkm", "m.md2"},
     nullptr},
    {"a relative chain whose second link is another user's",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, CALLER) && w.link("shared/m.md2", "b.md2", CALLER) &&
                w.link("shared/b.md2", "../victim", OTHER);
     },
     REFUSED,
     {"b.md2", "m.dkm", "m.md2"},
     nullptr},
    {"a dangling link of one's own",
     [](World& w) {
         return w.folder("shared", FolderKind::Plain, CALLER) && w.link("shared/m.md2", "nowhere.md2", CALLER);
     },
     REFUSED,
     {"m.dkm", "m.md2"},
     nullptr},
    {"one's own link in a sticky folder",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, CALLER) && w.link("shared/m.md2", "../victim", CALLER);
     },
     "victim",
     {"m.dkm", "m.md2"},
     nullptr},
    {"the folder owner's link in a sticky folder",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, OTHER) && w.link("shared/m.md2", "../victim", OTHER);
     },
     "victim",
     {"m.dkm", "m.md2"},
     nullptr},
    // The caller's own link names a file inside b.md2, which another user made a link to the
    // world's folder: the kernel's rule holds for every link on the way.
    {"a chain through a folder link that another user planted in a sticky folder",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, CALLER) && w.link("shared/m.md2", "b.md2/victim", CALLER) &&
                w.link("shared/b.md2", "..", OTHER);
     },
     REFUSED,
     {"b.md2", "m.dkm", "m.md2"},
     nullptr},
    {"another user's link in a folder without the sticky bit",
     [](World& w) {
         return w.folder("shared", FolderKind::Open, CALLER) && w.link("shared/m.md2", "../victim", OTHER);
     },
     "victim",
     {"m.dkm", "m.md2"},
     nullptr},
    // The output's own link leads nowhere, through a folder link in the middle of its chain: the
    // name it would make (planted.md2 in the world's folder) is the link maker's choice.
    {"a dangling link through a folder link of one's own",
     [](World& w) {
         return w.folder("shared", FolderKind::Plain, CALLER) && w.link("shared/m.md2", "up/planted.md2", CALLER) &&
                w.link("shared/up", "..", CALLER);
     },
     REFUSED,
     {"m.dkm", "m.md2", "up"},
     nullptr},
    {"a dangling link through a folder link, in another user's own folder",
     [](World& w) {
         return w.folder("shared", FolderKind::Plain, OTHER) && w.link("shared/m.md2", "up/planted.md2", OTHER) &&
                w.link("shared/up", "..", OTHER);
     },
     REFUSED,
     {"m.dkm", "m.md2", "up"},
     nullptr},

    // Leftovers. A name taken by a file no run holds locked is a dead run's; it is removed
    // when it is the caller's own, and nothing else ever is. Slots fill from the bottom, so
    // the slots above the one taken are looked at up to the first free one.
    {"leftovers: dead runs', a live run's, another user's, and names never looked at",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, CALLER) && w.file("shared/" + slot(0), LEFT) &&
                w.live_run("shared/" + slot(1)) &&
                w.file("shared/" + slot(2), LEFT) &&  // dead too, above the live run's
                w.file("shared/" + slot(3), LEFT, OTHER, OTHER) &&
                w.file("shared/" + slot(5), LEFT) &&       // past a free slot: not looked at
                w.file("shared/.m.md2.1234-5.tmp", LEFT);  // any other name is never touched
     },
     "shared/m.md2",
     {".m.md2.1234-5.tmp", slot(1), slot(3), slot(5), "m.dkm", "m.md2"},
     [](World& w, const Ran& ran) {
         EXPECT_EQ(ran.created, w.path("shared/" + slot(0))) << "the dead run's slot is taken again";
         EXPECT_EQ(w.seen("shared/" + slot(1)).bytes, LIVE) << "a live run's file is untouched";
         EXPECT_EQ(w.seen("shared/" + slot(3)).bytes, LEFT) << "another user's file is untouched";
         EXPECT_EQ(w.seen("shared/" + slot(5)).bytes, LEFT);
     }},
    // Another user made the name a second link to a file of the caller's (as a 0666 file
    // lets anyone): it is no dead run's file, and its other name keeps its link.
    {"a leftover's name that another name shares",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, CALLER) && w.hard_link("shared/" + slot(0), "victim");
     },
     "shared/m.md2",
     {slot(0), "m.dkm", "m.md2"},
     [](World& w, const Ran& ran) {
         EXPECT_EQ(ran.created, w.path("shared/" + slot(1))) << "the next free name";
         EXPECT_EQ(w.seen("victim").names, 2u) << "both names stay";
         EXPECT_EQ(w.seen("shared/" + slot(0)).bytes, w.seen("victim").bytes);
     }},
    {"a run beside live runs takes the next free name",
     [](World& w) {
         return w.folder("shared", FolderKind::Plain, CALLER) && w.live_run("shared/" + slot(0)) &&
                w.live_run("shared/" + slot(1));
     },
     "shared/m.md2",
     {slot(0), slot(1), "m.dkm", "m.md2"},
     [](World& w, const Ran& ran) { EXPECT_EQ(ran.created, w.path("shared/" + slot(2))); }},
    // Someone who may write a shared folder can take every fixed name, with live runs or files
    // of their own: the run takes a name no one can foresee, and converts all the same.
    {"every fixed name held by a live run",
     [](World& w) {
         bool laid = w.folder("shared", FolderKind::Plain, CALLER) && w.file("shared/m.md2", OLD);
         for (int n = 0; n < files::NEW_FILE_SLOTS; ++n) laid = laid && w.live_run("shared/" + slot(n));
         return laid;
     },
     "shared/m.md2", every_slot_and({"m.dkm", "m.md2"}), unforeseen_name},
    {"every fixed name taken by another user's file",
     [](World& w) {
         bool laid = w.folder("shared", FolderKind::Sticky, CALLER);
         for (int n = 0; n < files::NEW_FILE_SLOTS; ++n) laid = laid && w.file("shared/" + slot(n), LEFT, OTHER, OTHER);
         return laid;
     },
     "shared/m.md2", every_slot_and({"m.dkm", "m.md2"}),
     [](World& w, const Ran& ran) {
         unforeseen_name(w, ran);
         for (int n = 0; n < files::NEW_FILE_SLOTS; ++n) EXPECT_EQ(w.seen("shared/" + slot(n)).bytes, LEFT) << n;
     }},

    // Owners. Root converting in a user's folder leaves the user's file the user's; a member
    // of a shared group keeps the group even where it may not give the owner, as sed -i does.
    {"an older output of another user, converted by root",
     [](World& w) {
         return w.folder("shared", FolderKind::Plain, CALLER) && w.file("shared/m.md2", OLD, OTHER, OTHER_GROUP, 0640);
     },
     "shared/m.md2",
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) {
         const World::Seen older = w.seen("shared/m.md2");
         EXPECT_EQ(older.owner, OTHER);
         EXPECT_EQ(older.group, OTHER_GROUP);
         EXPECT_EQ(older.permissions, 0640u);
     }},
    {"an older output of a colleague, converted by a member of its group",
     [](World& w) {
         return w.folder("shared", FolderKind::Open, CALLER) && w.file("shared/m.md2", OLD, OTHER, TEAM, 0664) &&
                w.act_as(COLLEAGUE, {COLLEAGUE, TEAM});
     },
     "shared/m.md2",
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) {
         const World::Seen older = w.seen("shared/m.md2");
         EXPECT_EQ(older.owner, COLLEAGUE) << "the caller may not give the file away";
         EXPECT_EQ(older.group, TEAM) << "but keeps its group";
         EXPECT_EQ(older.permissions, 0664u);
     }},
    // The rename would succeed where the caller may not write the file: refused, as a
    // read-only file is, and kept.
    {"an older output of a colleague that the caller may not write",
     [](World& w) {
         return w.folder("shared", FolderKind::Open, CALLER) && w.file("shared/m.md2", OLD, OTHER, TEAM, 0644) &&
                w.act_as(COLLEAGUE, {COLLEAGUE, TEAM});
     },
     REFUSED,
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) { EXPECT_EQ(w.seen("shared/m.md2").bytes, OLD); }},
    // A folder its user may write but not read: the output is made and replaced all the
    // same, without the flush of the folder's names that needs the folder read, and the run
    // tells of no failure once the change is made.
    {"an older output in a folder the caller may write but not read",
     [](World& w) {
         return w.holds_unreadable_folders() && w.folder("shared", FolderKind::Drop, COLLEAGUE) &&
                w.file("shared/m.md2", OLD, COLLEAGUE, COLLEAGUE, 0644) && w.act_as(COLLEAGUE, {COLLEAGUE});
     },
     "shared/m.md2",
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) {
         const World::Seen output = w.seen("shared/m.md2");
         EXPECT_EQ(output.owner, COLLEAGUE);
         EXPECT_EQ(output.permissions, 0644u);
     }},
    // Whoever makes the name first in a sticky folder must not own what root writes there:
    // the kernel refuses root's own open of such a file (protected_regular), and so does the
    // run, whatever that setting.
    {"an older output that another user made first in a sticky folder",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, CALLER) && w.file("shared/m.md2", OLD, OTHER, OTHER, 0666);
     },
     REFUSED,
     {"m.dkm", "m.md2"},
     [](World& w, const Ran& ran) {
         EXPECT_EQ(w.seen("shared/m.md2").bytes, OLD);
         EXPECT_EQ(w.seen("shared/m.md2").owner, OTHER);
         EXPECT_EQ(ran.reason, "Velmora: cannot replace " + w.path("shared/m.md2") +
                                   ": it belongs to another user, in a folder that others may write");
     }},
    {"an older output of the sticky folder's owner",
     [](World& w) {
         return w.folder("shared", FolderKind::Sticky, OTHER) && w.file("shared/m.md2", OLD, OTHER, OTHER, 0666);
     },
     "shared/m.md2",
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) {
         EXPECT_EQ(w.seen("shared/m.md2").owner, OTHER);
         EXPECT_EQ(w.seen("shared/m.md2").permissions, 0666u);
     }},
    // Access lists. An older output without one gives a new output without one, whatever the
    // folder's default list put on the new file; with no older output, the folder's list is
    // its owner's intent for new files, as cp takes it.
    {"an older output without a list, in a folder with a default list",
     [](World& w) {
         return w.folder("shared", FolderKind::Plain, CALLER) && w.file("shared/m.md2", OLD, CALLER, CALLER, 0660) &&
                w.default_list("shared", OTHER);
     },
     "shared/m.md2",
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) {
         const World::Seen output = w.seen("shared/m.md2");
         EXPECT_EQ(output.access_list, Bytes{}) << "the folder's list reached the output";
         EXPECT_EQ(output.permissions, 0660u);
     }},
    {"no older output, in a folder with a default list",
     [](World& w) { return w.folder("shared", FolderKind::Plain, CALLER) && w.default_list("shared", OTHER); },
     "shared/m.md2",
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) {
         EXPECT_TRUE(lists_user(w.seen("shared/m.md2").access_list, OTHER)) << "the folder's list is kept";
     }},
    {"no older output",
     [](World& w) { return w.folder("shared", FolderKind::Sticky, CALLER); },
     "shared/m.md2",
     {"m.dkm", "m.md2"},
     [](World& w, const Ran&) {
         EXPECT_EQ(w.seen("shared/m.md2").permissions, w.new_file_permissions()) << "0666 less the mask";
     }},
};

enum class WorldKind { Platform, Memory };
void PrintTo(WorldKind kind, std::ostream* os) {
    *os << (kind == WorldKind::Platform ? "the platform's" : "in memory");
}

std::unique_ptr<World> world_of(WorldKind kind) {
#ifndef _WIN32
    if (kind == WorldKind::Platform) return std::make_unique<PlatformWorld>();
#endif
    if (kind == WorldKind::Memory) return std::make_unique<MemoryWorld>();
    return nullptr;
}

class SharedFolders : public ::testing::TestWithParam<std::tuple<WorldKind, SharedCase>> {};

TEST_P(SharedFolders, LinksLeftoversAndOwners) {
    const SharedCase& c = std::get<1>(GetParam());
    std::unique_ptr<World> world = world_of(std::get<0>(GetParam()));
    ASSERT_NE(world, nullptr);
    World& w = *world;
    const Bytes victim = {'s', 'o', 'm', 'e', 'o', 'n', 'e', '\'', 's'};
    ASSERT_TRUE(w.file("victim", victim));
    if (!c.lay_out(w))
        GTEST_SKIP() << "needs root, to act as another user (CI runs as root), or folders held without being read";
    const Bytes dkm = three_vertex_model(1);
    ASSERT_TRUE(w.file("shared/m.dkm", dkm));
    const bool output_link = w.seen("shared/m.md2").link;

    const std::string input = w.path("shared/m.dkm");
    const Ran ran = w.run({input});
    if (c.replaced == REFUSED) {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.last_line, "File access denied.");
        EXPECT_EQ(w.seen("victim").bytes, victim) << "nothing is written through the link";
    } else {
        EXPECT_EQ(ran.status, 0) << ran.last_line;
        const models::SkinSettings skin = named(models::replace_extension(input, ".pcx"));
        EXPECT_EQ(w.seen(c.replaced).bytes, convert(dkm, skin).md2);
    }
    if (output_link) {
        EXPECT_TRUE(w.seen("shared/m.md2").link) << "the link stays a link";
    }
    EXPECT_EQ(w.seen("shared/m.dkm").bytes, dkm) << "the input is never changed";
    EXPECT_EQ(w.names("shared"), c.names) << "left or made";
    EXPECT_EQ(w.names(""), (std::vector<std::string>{"shared", "victim"})) << "nothing made beside the folder";
    if (c.check != nullptr) c.check(w, ran);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<WorldKind, SharedCase>>& info) {
    std::string name = std::get<0>(info.param) == WorldKind::Platform ? "Platform_" : "Memory_";
    for (const char* c = std::get<1>(info.param).name; *c != 0; ++c)
        name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
    return name;
}

#ifndef _WIN32
const WorldKind WORLDS[] = {WorldKind::Platform, WorldKind::Memory};
#else
const WorldKind WORLDS[] = {WorldKind::Memory};  // Windows' own has neither these owners nor these links
#endif

INSTANTIATE_TEST_SUITE_P(EveryFileSystem, SharedFolders,
                         ::testing::Combine(::testing::ValuesIn(WORLDS), ::testing::ValuesIn(SHARED_CASES)), case_name);

// An input whose name is, or is one slot away from, a name of the run's own new files: the
// new file's name is the output's cut to its first NEW_FILE_NAME_BYTES bytes, so an input of
// full stops and ".velmora-<slot>.tmp" meets it at one length. The input is never taken for
// a dead run's leftover, at any length near the cut.
class InputNames : public ::testing::TestWithParam<std::tuple<WorldKind, int, int>> {};

TEST_P(InputNames, AnInputNamedAsANewFileIsNeverRemoved) {
    const int length = std::get<1>(GetParam());
    const std::string name = std::string(static_cast<std::size_t>(length), '.') + "velmora-" +
                             std::to_string(std::get<2>(GetParam())) + ".tmp";
    std::unique_ptr<World> world = world_of(std::get<0>(GetParam()));
    ASSERT_NE(world, nullptr);
    World& w = *world;
    ASSERT_TRUE(w.folder("shared", FolderKind::Plain, CALLER));
    const Bytes dkm = three_vertex_model(1);
    ASSERT_TRUE(w.file("shared/" + name, dkm));
    const std::string input = w.path("shared/" + name);
    const Ran ran = w.run({input});
    EXPECT_EQ(w.seen("shared/" + name).bytes, dkm) << "the input is never changed";
    EXPECT_EQ(ran.status, 0) << ran.last_line;
    const std::string output = models::replace_extension(name, ".md2");
    EXPECT_EQ(w.seen("shared/" + output).bytes, convert(dkm, named(models::replace_extension(input, ".pcx"))).md2);
    std::vector<std::string> expected = {name, output};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(w.names("shared"), expected);
}

std::string input_case_name(const ::testing::TestParamInfo<std::tuple<WorldKind, int, int>>& info) {
    return std::string(std::get<0>(info.param) == WorldKind::Platform ? "Platform_" : "Memory_") +
           std::to_string(std::get<1>(info.param)) + "_stops_slot_" + std::to_string(std::get<2>(info.param));
}

const int NEAR_THE_CUT = static_cast<int>(files::NEW_FILE_NAME_BYTES) + 2;  // full stops that meet a slot's name

INSTANTIATE_TEST_SUITE_P(EveryLengthNearTheCut, InputNames,
                         ::testing::Combine(::testing::ValuesIn(WORLDS),
                                            ::testing::Range(NEAR_THE_CUT - 8, NEAR_THE_CUT + 9),
                                            ::testing::Values(0, 1)),
                         input_case_name);

}  // namespace
