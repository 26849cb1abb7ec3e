// Root's runs in a shared folder against another user who moves names while they go on. A
// child with the other user's id (setresuid, no account needed) swaps names in a loop; each
// row runs a fixed number of whole conversions beside it and counts those that acted on
// something outside what they had checked. None may. Bounded in count, not in time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "driver.h"
#include "file_system.h"
#include "test_support.h"

namespace {

using namespace test_support;

constexpr uid_t RACER = 2001;  // an id with no account: the kernel needs none
constexpr int RUNS = 1000;

// Counters that the racer's processes and the test share.
struct Shared {
    std::atomic<long> swaps{0};
    std::atomic<long> opened{0};  // a named pipe opened for reading by someone
};

Shared* shared_counters() {
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    return new (memory) Shared();
}

// A process of the other user's that does its work in a loop until it is killed.
class Racer {
public:
    explicit Racer(const std::function<void()>& step, gid_t group = RACER)
        : pid_(start_child([step, group] {
              if (!become(RACER, group)) return 126;
              for (;;) step();
          })) {}
    ~Racer() {
        kill(pid_, SIGKILL);
        wait_for(pid_);
    }
    Racer(const Racer&) = delete;
    Racer& operator=(const Racer&) = delete;

private:
    int pid_;
};

// One run of the whole program on these arguments, as root; true when it ended well.
bool run_velmora(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);
    try {
        velmora::run_velmora(arguments, console, files::platform_files());
    } catch (const models::Error&) {
        return false;
    }
    return true;
}

// The racer's own folder and file, made as root and given away.
void give(const std::string& path) {
    if (lchown(path.c_str(), RACER, RACER) != 0) ADD_FAILURE() << "lchown " << path << ": " << std::strerror(errno);
}

// Anything in folder but the names given, removed again; how many there were.
int strangers_in(const std::string& folder, const std::vector<std::string>& known) {
    int found = 0;
    for (const std::string& name : ScratchDir::names_of(folder)) {
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        ++found;
        unlink((folder + "/" + name).c_str());
    }
    return found;
}

// The layout the rows share, under a scratch folder that the other user may enter:
//   pub      a folder that everyone may write, with its sticky bit, as /tmp
//   pub/a    the other user's own folder
//   pub/b    the other user's link to victim, which the racer swaps with pub/a
//   victim   root's folder, which no one else may enter
struct SharedFolder {
    ScratchDir dir;
    std::string pub = dir.file("pub");
    std::string victim = dir.file("victim");
    SharedFolder() {
        chmod(dir.path().c_str(), 0755);
        mkdir(pub.c_str(), 0755);
        chmod(pub.c_str(), 01777);
        mkdir(victim.c_str(), 0700);
        mkdir((pub + "/a").c_str(), 0755);
        give(pub + "/a");
        if (symlink("../victim", (pub + "/b").c_str()) != 0) ADD_FAILURE() << "symlink";
        give(pub + "/b");
    }
    // The racer's step: a and b change places, in one step, over and over.
    std::function<void()> swapper(Shared* counters) const {
        const std::string folder = pub;
        return [folder, counters] {
            static const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY);
            if (renameat2(fd, "a", fd, "b", RENAME_EXCHANGE) == 0) counters->swaps.fetch_add(1);
        };
    }
};

void report(const char* row, int runs, int converted, int outside, const Shared* counters) {
    std::printf("race row %s: %d runs, %d converted, %d acted outside what they checked; %ld swaps\n", row, runs,
                converted, outside, counters->swaps.load());
}

class Race : public ::testing::Test {
protected:
    void SetUp() override {
        if (!running_as_root()) GTEST_SKIP() << "needs root, to act as another user (CI runs as root)";
        counters_ = shared_counters();
        ASSERT_NE(counters_, nullptr);
    }
    void TearDown() override {
        if (counters_ != nullptr) munmap(counters_, sizeof(Shared));
    }
    Shared* counters_ = nullptr;
};

// The output's own folder: pub/a/m.md2, where pub/a turns into a link to root's private folder.
TEST_F(Race, TheOutputsFolderSwappedWithALink) {
    SharedFolder f;
    write_file(f.pub + "/a/m.dkm", three_vertex_model(1));
    write_file(f.victim + "/m.dkm", three_vertex_model(1));  // so that the input opens either way
    int converted = 0, outside = 0;
    {
        Racer racer(f.swapper(counters_));
        for (int run = 0; run < RUNS; ++run) {
            converted += run_velmora({f.pub + "/a/m.dkm"}) ? 1 : 0;
            outside += strangers_in(f.victim, {"m.dkm"}) > 0 ? 1 : 0;
        }
    }
    report("output folder", RUNS, converted, outside, counters_);
    EXPECT_EQ(outside, 0) << "runs that wrote in root's private folder";
}

// Root's own link, work/m.md2 -> ../pub/a/m.md2, whose folder turns into a link to root's
// private folder, where root's own m.md2 stands.
TEST_F(Race, TheFolderOfTheOutputsLinkSwappedWithALink) {
    SharedFolder f;
    const std::string work = f.dir.file("work");
    mkdir(work.c_str(), 0755);
    write_file(work + "/m.dkm", three_vertex_model(1));
    ASSERT_EQ(symlink("../pub/a/m.md2", (work + "/m.md2").c_str()), 0);
    write_file(f.pub + "/a/m.md2", Bytes{'d', 'e', 'c', 'o', 'y'});
    give(f.pub + "/a/m.md2");
    const Bytes secret = {'r', 'o', 'o', 't', '\'', 's'};
    const std::string kept = f.victim + "/m.md2";
    int converted = 0, outside = 0;
    {
        Racer racer(f.swapper(counters_));
        for (int run = 0; run < RUNS; ++run) {
            write_file(kept, secret);
            chmod(kept.c_str(), 0600);
            struct stat before {};
            lstat(kept.c_str(), &before);
            converted += run_velmora({work + "/m.dkm"}) ? 1 : 0;
            struct stat after {};
            const bool changed = lstat(kept.c_str(), &after) != 0 || after.st_ino != before.st_ino ||
                                 after.st_uid != 0 || read_file(kept) != secret;
            const bool strangers = strangers_in(f.victim, {"m.md2"}) > 0;
            outside += changed || strangers ? 1 : 0;
            if (changed) unlink(kept.c_str());
        }
    }
    report("folder of the output's link", RUNS, converted, outside, counters_);
    EXPECT_EQ(outside, 0) << "runs that replaced root's file or wrote beside it";
}

// The older output's folder: pub/a/m.md2 is the other user's decoy, and where pub/a turns
// into a link, a device stands at m.md2.
TEST_F(Race, TheOlderOutputsFolderSwappedWithALinkToADevice) {
    SharedFolder f;
    write_file(f.pub + "/a/m.dkm", three_vertex_model(1));
    write_file(f.victim + "/m.dkm", three_vertex_model(1));
    write_file(f.pub + "/a/m.md2", Bytes{'d', 'e', 'c', 'o', 'y'});
    give(f.pub + "/a/m.md2");
    const std::string device = f.victim + "/m.md2";
    int converted = 0, outside = 0;
    {
        Racer racer(f.swapper(counters_));
        for (int run = 0; run < RUNS; ++run) {
            struct stat st {};
            if (lstat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
                unlink(device.c_str());
                ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            }
            converted += run_velmora({f.pub + "/a/m.dkm"}) ? 1 : 0;
            const bool replaced = lstat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode);
            const bool strangers = strangers_in(f.victim, {"m.dkm", "m.md2"}) > 0;
            outside += replaced || strangers ? 1 : 0;
        }
    }
    report("older output's folder", RUNS, converted, outside, counters_);
    EXPECT_EQ(outside, 0) << "runs that replaced the device with a file, or wrote beside it";
}

// No older output: once the run's new file is there, the other user puts a file of their own
// with an access list for themselves at the target. Root's new output must not take it.
TEST_F(Race, AListPlantedAtTheTargetWhileTheRunGoesOn) {
    SharedFolder f;
    const std::string target = f.pub + "/m.md2";
    write_file(f.pub + "/m.dkm", three_vertex_model(1));
    const Bytes list = posix_access_list(RACER);
    {
        write_file(f.pub + "/probe", Bytes{'x'});
        const bool lists =
            setxattr((f.pub + "/probe").c_str(), ACCESS_LIST_ATTRIBUTE, list.data(), list.size(), 0) == 0;
        unlink((f.pub + "/probe").c_str());
        if (!lists) GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
    }
    const std::string folder = f.pub;
    Shared* counters = counters_;
    int converted = 0, outside = 0, planted_first = 0;
    {
        Racer racer([folder, list, counters] {
            static const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY);
            struct stat st {};
            if (fstatat(fd, ".m.md2.velmora-0.tmp", &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            const int planted = openat(fd, "m.md2", O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (planted < 0) return;
            fsetxattr(planted, ACCESS_LIST_ATTRIBUTE, list.data(), list.size(), 0);
            close(planted);
            counters->swaps.fetch_add(1);
        });
        for (int run = 0; run < RUNS; ++run) {
            converted += run_velmora({f.pub + "/m.dkm"}) ? 1 : 0;
            struct stat st {};
            if (lstat(target.c_str(), &st) != 0) continue;
            if (st.st_uid == RACER) {
                ++planted_first;  // there before the run looked: an older output it keeps, as sed -i would
            } else {
                Bytes got(256);
                const bool has_list = getxattr(target.c_str(), ACCESS_LIST_ATTRIBUTE, got.data(), got.size()) >= 0;
                outside += has_list || (st.st_mode & 0777) != files::platform_files().new_file_permissions() ? 1 : 0;
            }
            unlink(target.c_str());
        }
    }
    report("list planted at the target", RUNS, converted, outside, counters_);
    std::printf("  %d runs found the planted file already there\n", planted_first);
    EXPECT_EQ(outside, 0) << "new outputs that took the other user's list";
}

// Root's older output belongs to root and the team's group, which may only read it; an access
// list lets one other user write it. A member of the team spins on opening the run's new
// files for writing: no moment of a run may let the group in, as the older output never did.
TEST_F(Race, AGroupMemberOpensTheNewFileWhileItGetsTheOlderOutputsList) {
    constexpr gid_t TEAM = 3000;
    constexpr uid_t LISTED = 2002;  // the one other user whom the list lets write
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.file("work");
    mkdir(folder.c_str(), 0755);
    write_file(folder + "/m.dkm", three_vertex_model(1));
    const std::string target = folder + "/m.md2";
    const Bytes list = posix_access_list(LISTED);
    const auto lay_out_older = [&] {
        write_file(target, Bytes{'o', 'l', 'd'});
        if (chown(target.c_str(), 0, TEAM) != 0 || chmod(target.c_str(), 0640) != 0) return false;
        return setxattr(target.c_str(), ACCESS_LIST_ATTRIBUTE, list.data(), list.size(), 0) == 0;
    };
    // A build without lists reads the group's bits, the list's mask, as the group's own.
    if (!PLATFORM_KEEPS_ACCESS_LISTS) GTEST_SKIP() << "a plain POSIX build keeps no access lists";
    if (!lay_out_older()) GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
    Shared* counters = counters_;
    int converted = 0, won = 0;
    {
        Racer racer(
            [folder, counters] {
                static const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY);
                for (const char* name : {".m.md2.velmora-0.tmp", ".m.md2.velmora-1.tmp"}) {
                    const int opened = openat(fd, name, O_RDWR | O_NOFOLLOW);
                    if (opened < 0) continue;
                    counters->opened.fetch_add(1);
                    close(opened);
                }
            },
            TEAM);
        for (int run = 0; run < RUNS; ++run) {
            ASSERT_TRUE(lay_out_older());
            const long before = counters_->opened.load();
            converted += run_velmora({folder + "/m.dkm"}) ? 1 : 0;
            won += counters_->opened.load() > before ? 1 : 0;
        }
    }
    report("group member at the new file", RUNS, converted, won, counters_);
    EXPECT_EQ(won, 0) << "runs whose new file the group could open for writing";
    EXPECT_EQ(converted, RUNS);
}

// The input: pub/a/m.dkm, the other user's model, changes places with their named pipe. A
// writer waits on the pipe and counts each time someone opens it for reading.
TEST_F(Race, APipeSwappedForTheInput) {
    SharedFolder f;
    const std::string folder = f.pub + "/a";
    write_file(folder + "/m.dkm", three_vertex_model(1));
    give(folder + "/m.dkm");
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0666), 0);
    give(folder + "/pipe");
    ASSERT_EQ(link((folder + "/pipe").c_str(), (folder + "/fixed").c_str()), 0);  // a name that stays
    Shared* counters = counters_;
    int converted = 0, outside = 0;
    {
        Racer writer([folder, counters] {
            const int fd = open((folder + "/fixed").c_str(), O_WRONLY);  // waits for a reader
            if (fd >= 0) {
                counters->opened.fetch_add(1);
                close(fd);
            }
        });
        Racer racer([folder, counters] {
            static const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY);
            if (renameat2(fd, "m.dkm", fd, "pipe", RENAME_EXCHANGE) == 0) counters->swaps.fetch_add(1);
        });
        for (int run = 0; run < RUNS; ++run) {
            const long before = counters_->opened.load();
            converted += run_velmora({folder + "/m.dkm"}) ? 1 : 0;
            usleep(100);  // the writer's turn, should the run have woken it
            outside += counters_->opened.load() > before ? 1 : 0;
        }
    }
    report("pipe for the input", RUNS, converted, outside, counters_);
    // Without O_PATH a pipe that takes the name between the look and the open is opened
    // without waiting and closed unread: every run above has ended all the same.
    if (PLATFORM_LOOKS_WITHOUT_OPENING) {
        EXPECT_EQ(outside, 0) << "runs that opened the pipe for reading";
    }
}

}  // namespace
