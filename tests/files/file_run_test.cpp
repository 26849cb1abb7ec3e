// The conversion runs on real files, with a file system that can make any one of its
// operations fail.
// The faults at each operation, the copies and the probe of the version have a file of their
// own, file_run_faults_test.cpp.
#include "file_run_fixtures.h"

namespace {

using namespace test_support;
using namespace file_run_fixtures;

TEST(FileRun, WritesTheOutputBesideTheInputAndNothingElse) {
    for (std::int32_t version : {1, 2}) {
        ScratchDir dir;
        write_file(dir.file("robot.low.dkm"), three_vertex_model(version));
        const Outcome o = convert_file(dir.file("robot.low.dkm"), version, files::platform_files());
        EXPECT_EQ(o.error_kind, "");
        const Lines expected =
            version == 1 ? Lines{"Opening files..."} : Lines{"Opening files", "Version 2: Possible loss of precision"};
        EXPECT_EQ(o.lines, expected);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"robot.low.dkm", "robot.low.md2"}));
        EXPECT_EQ(read_file(dir.file("robot.low.md2")), expected_md2(version));
    }
}

TEST(FileRun, ANameOfTheLongestLengthConverts) {
    ScratchDir dir;
    const std::string stem(251, 'n');  // stem.dkm and stem.md2 are 255 bytes, the most a name may have
    write_file(dir.file(stem + ".dkm"), three_vertex_model(1));
    EXPECT_EQ(convert_file(dir.file(stem + ".dkm"), 1, files::platform_files()).error_kind, "");
    EXPECT_EQ(read_file(dir.file(stem + ".md2")), expected_md2(1));
    EXPECT_EQ(dir.names().size(), 2u);
}

TEST(FileRun, ALongerOlderOutputIsReplacedWhole) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    write_file(dir.file("m.md2"), Bytes(5000, 0x77));
    chmod(dir.file("m.md2").c_str(), 0640);
    convert_file(dir.file("m.dkm"), 1, files::platform_files());
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
    struct stat st {};
    stat(dir.file("m.md2").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
}

TEST(FileRun, AnOutputThatIsASymbolicLinkReplacesTheFileItNames) {
    ScratchDir dir;
    mkdir(dir.file("real").c_str(), 0755);
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    write_file(dir.file("real/m.md2"), OLD_OUTPUT);
    ASSERT_EQ(symlink("real/m.md2", dir.file("m.md2").c_str()), 0);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, files::platform_files()).error_kind, "");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("m.md2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(read_file(dir.file("real/m.md2")), expected_md2(1)) << "and the file it names is the new one";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2", "real"}));
    unlink(dir.file("real/m.md2").c_str());
    rmdir(dir.file("real").c_str());
}

TEST(FileRun, AReplacedOutputKeepsOnlyItsPermissionBits) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    ASSERT_EQ(chmod(dir.file("m.md2").c_str(), 07751), 0);  // set-user-ID, set-group-ID, sticky
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, files::platform_files()).error_kind, "");
    struct stat st {};
    stat(dir.file("m.md2").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
}

// ---------------------------------------------------------------------------------------
// The new file's bits, owners and access lists (the links, leftovers and owners of shared
// folders are rows of the table in shared_folder_test.cpp, on this file system and in memory).

constexpr std::uint32_t OTHER_USER = 4321;  // an id with no account: the kernel needs none
constexpr std::uint32_t OTHER_GROUP = 4322;

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// While it is written, the new file is its owner's alone; only once it is complete does it
// get the bits it will have: the older output's, or those of any new file.
TEST(FileRun, TheNewFileIsPrivateUntilItIsComplete) {
    const mode_t mask = umask(0);  // a mask that narrows nothing: the creation mode shows whole
    struct Case {
        const char* name;
        bool older;
        mode_t older_mode;
        mode_t mask;
        mode_t final_mode;
    };
    const Case cases[] = {{"no older output, mask 022", false, 0, 022, 0644},
                          {"no older output, mask 027", false, 0, 027, 0640},
                          {"an older output of 0604", true, 0604, 022, 0604}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(2));
        if (c.older) {
            write_file(dir.file("m.md2"), OLD_OUTPUT);
            chmod(dir.file("m.md2").c_str(), c.older_mode);
        }
        umask(0);
        FaultyFiles made = faults(Op::Flush);  // stops the run with its new file still there, to look at it
        convert_file(dir.file("m.dkm"), 2, made);
        EXPECT_EQ(made.created_permissions, 0600u);
        // The mask of new files is read once per process, as the program reads it; the real
        // run below does so in a process of its own.
        umask(c.mask);
        const Result r = run_program(VELMORA_BINARY, dir.path(), {"m.dkm"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(stat_of(dir.file("m.md2")).st_mode & 07777, c.final_mode);
    }
    umask(mask);
}

// Names a killed run may have left: the run's own fixed hidden names beside the target.
std::string slot_name(const std::string& target_name, int slot) {
    return "." + target_name + ".velmora-" + std::to_string(slot) + ".tmp";
}

// On POSIX only '/' separates folders: "take:2" is one name, and so is its new file's.
TEST(FileRun, ANameWithAColonOrABackslashIsOneName) {
    for (const std::string stem : {"take:2", "take\\2"}) {
        ScratchDir dir;
        write_file(dir.file(stem + ".dkm"), three_vertex_model(1));
        FaultyFiles files = faults();
        EXPECT_EQ(convert_file(dir.file(stem + ".dkm"), 1, files).error_kind, "");
        EXPECT_EQ(files.created, dir.file(slot_name(stem + ".md2", 0)));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{stem + ".dkm", stem + ".md2"}));
    }
}

// The new file's name keeps to 255 bytes, and its cut never splits a UTF-8 character.
TEST(FileRun, ALongNameIsCutAtACharacter) {
    ScratchDir dir;
    std::string stem(199, 'n');
    stem += "\xc3\xbc";  // bytes 199 and 200: a character across the cut
    stem += std::string(47, 'n');
    write_file(dir.file(stem + ".dkm"), three_vertex_model(1));
    FaultyFiles files = faults();
    EXPECT_EQ(convert_file(dir.file(stem + ".dkm"), 1, files).error_kind, "");
    EXPECT_EQ(files.created, dir.file("." + std::string(199, 'n') + ".velmora-0.tmp"));
    EXPECT_EQ(read_file(dir.file(stem + ".md2")), expected_md2(1));
}

// A sparse input says it is long but holds little: the run reserves no more disk than it takes.
TEST(FileRun, ASparseInputReservesNoMoreThanItOccupies) {
    ScratchDir dir;
    Bytes dkm = three_vertex_model(1);
    // Frames spanning 64 MiB of holes: the model is valid, its frames all zero.
    const std::int32_t framesize = dkm_word(dkm, "framesize"), ofs_frames = dkm_word(dkm, "ofs_frames");
    const std::int32_t frames = (64 << 20) / framesize;
    set_dkm_word(dkm, "num_frames", frames);
    set_dkm_word(dkm, "ofs_glcmds", ofs_frames + frames * framesize);  // the GL commands behind the frames
    const Bytes gl = dkm_section(three_vertex_model(1), "ofs_glcmds", 52);
    dkm.resize(static_cast<std::size_t>(ofs_frames));
    write_file(dir.file("m.dkm"), dkm);
    {
        const int fd = open(dir.file("m.dkm").c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, gl.data(), gl.size(), dkm_word(dkm, "ofs_glcmds")), static_cast<ssize_t>(gl.size()));
        close(fd);
    }
    const struct stat st = stat_of(dir.file("m.dkm"));
    ASSERT_LT(st.st_blocks * 512, st.st_size / 100) << "the file system keeps holes";
    FaultyFiles files =
        faults(Op::Read, Section::Frames);  // the run fails on its frames, once it has reserved its room
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, files).error_kind, "EInOutError");
    EXPECT_LE(files.reserved, st.st_blocks * 512);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
}

TEST(FileRun, AReadOnlyInputConverts) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    chmod(dir.file("m.dkm").c_str(), 0444);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, files::platform_files()).error_kind, "");
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(2));
}

TEST(FileRun, AReadOnlyOrDirectoryOutputIsRefusedAndKept) {
    {
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        write_file(dir.file("m.md2"), OLD_OUTPUT);
        chmod(dir.file("m.md2").c_str(), 0444);
        const Outcome o = convert_file(dir.file("m.dkm"), 1, files::platform_files());
        EXPECT_EQ(o.error_kind, "EInOutError");
        EXPECT_EQ(o.error_message, "File access denied");
        EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
        EXPECT_EQ(dir.names().size(), 2u);
    }
    {
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        mkdir(dir.file("m.md2").c_str(), 0755);
        const Outcome o = convert_file(dir.file("m.dkm"), 1, files::platform_files());
        EXPECT_EQ(o.error_message, "File access denied");
        EXPECT_EQ(dir.names().size(), 2u);
    }
}

struct NodeCase {
    const char* name;
    // Makes the node at `node` and, when `at_link`, the output a link of the caller's own to
    // it; false where it cannot (not root, for a device).
    bool (*make)(const std::string& node);
    bool at_link;
};
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

const NodeCase NODE_CASES[] = {
    {"a named pipe", [](const std::string& n) { return mkfifo(n.c_str(), 0666) == 0; }, false},
    {"a link to a named pipe", [](const std::string& n) { return mkfifo(n.c_str(), 0666) == 0; }, true},
    {"a device", [](const std::string& n) { return mknod(n.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, false},
    // ln -s /dev/null m.md2, to throw the output away: root's run must not make /dev/null a file
    {"a link to a device", [](const std::string& n) { return mknod(n.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     true},
};

class NodeOutputs : public ::testing::TestWithParam<NodeCase> {};

// An output that is no file at all, or a link to one, is not replaced by a file: a pipe that
// someone reads, or a device such as /dev/null, stays what it is.
TEST_P(NodeOutputs, StayWhatTheyAre) {
    const NodeCase& c = GetParam();
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    const std::string node = dir.file(c.at_link ? "node" : "m.md2");
    if (!c.make(node)) GTEST_SKIP() << "needs root, to make a device (CI runs as root)";
    if (c.at_link) {
        ASSERT_EQ(symlink("node", dir.file("m.md2").c_str()), 0);
    }
    const struct stat before = stat_of(node);
    convert_file(dir.file("m.dkm"), 1, files::platform_files());
    const struct stat after = stat_of(node);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the node was replaced by a file";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir.names(), c.at_link ? (std::vector<std::string>{"m.dkm", "m.md2", "node"})
                                     : (std::vector<std::string>{"m.dkm", "m.md2"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeOutputs, ::testing::ValuesIn(NODE_CASES));

// In a user namespace (a rootless container on a bind mount), a file of a user the
// namespace does not map shows as owned by the overflow user, and no one there may give a
// file that owner or group: the run keeps what it may, as it does where it may not give the
// owner, and converts.
TEST(FileRun, AnOlderOutputOfAnUnmappedUserIsReplacedInAUserNamespace) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to make files of other users (CI runs as root)";
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    ASSERT_EQ(chown(dir.file("m.md2").c_str(), OTHER_USER, OTHER_GROUP), 0);
    chmod(dir.file("m.md2").c_str(), 0666);
    constexpr int NO_NAMESPACE = 125;
    const int status = in_child([&] {
        const auto put = [](const char* path, const char* text) {
            const int fd = open(path, O_WRONLY);
            const bool done = fd >= 0 && write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
            if (fd >= 0) close(fd);
            return done;
        };
        // root of the namespace is root outside, as unshare --map-root-user makes it
        if (unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 0 1") || !put("/proc/self/gid_map", "0 0 1"))
            return NO_NAMESPACE;
        const Outcome o = convert_file(dir.file("m.dkm"), 1, files::platform_files());
        return o.error_kind.empty() ? 0 : 1;
    });
    if (status == NO_NAMESPACE) GTEST_SKIP() << "no user namespaces here";
    EXPECT_EQ(status, 0) << "the run in the namespace failed";
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
}

// An older output whose access list gives one user more than its group, as a team folder's
// files have: the replaced file keeps the list, as sed -i keeps it, so that the user keeps
// access and the group gains none (its bits show the list's mask, rw here).
TEST(FileRun, AReplacedOutputKeepsItsAccessList) {
    if (!PLATFORM_KEEPS_ACCESS_LISTS) GTEST_SKIP() << "a plain POSIX build keeps no access lists";
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    chmod(dir.file("m.md2").c_str(), 0640);
    const Bytes acl = posix_access_list(OTHER_USER);
    if (setxattr(dir.file("m.md2").c_str(), ACCESS_LIST_ATTRIBUTE, acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, files::platform_files()).error_kind, "");
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
    Bytes kept(acl.size() + 64);
    const ssize_t length = getxattr(dir.file("m.md2").c_str(), ACCESS_LIST_ATTRIBUTE, kept.data(), kept.size());
    EXPECT_EQ(length, static_cast<ssize_t>(acl.size())) << "the access list is gone: " << std::strerror(errno);
    if (length > 0) kept.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(kept, acl);
}

// The older output's list is read from the file that stood at the target when the run
// began; whatever someone puts at the target meanwhile (a file with a list of their own,
// here just before the flush) gives the new file nothing. The bits and the list are set
// before the flush, so that no crash leaves the new bytes with bits or a list they were not
// to have.
TEST(FileRun, TheNewFilesListIsTheOlderOutputsWhateverIsPlanted) {
    const Bytes older_list = posix_access_list(OTHER_USER);
    const Bytes planted_list = posix_access_list(OTHER_USER + 1);
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older output with a list" : "no older output");
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        mode_t older_mode = 0;
        if (older && !PLATFORM_KEEPS_ACCESS_LISTS) GTEST_SKIP() << "a plain POSIX build keeps no access lists";
        if (older) {
            write_file(dir.file("m.md2"), OLD_OUTPUT);
            chmod(dir.file("m.md2").c_str(), 0640);
            if (setxattr(dir.file("m.md2").c_str(), ACCESS_LIST_ATTRIBUTE, older_list.data(), older_list.size(), 0) !=
                0)
                GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
            older_mode = stat_of(dir.file("m.md2")).st_mode & 0777;  // the group's bits are the list's mask now
        }
        FaultyFiles files = faults();
        bool planted = false;
        files.before = [&](FaultyFiles::Op op) {
            if (op != FaultyFiles::Op::Flush || planted) return;
            planted = true;
            write_file(dir.file("planted"), Bytes{'p'});
            EXPECT_EQ(setxattr(dir.file("planted").c_str(), ACCESS_LIST_ATTRIBUTE, planted_list.data(),
                               planted_list.size(), 0),
                      0);
            EXPECT_EQ(rename(dir.file("planted").c_str(), dir.file("m.md2").c_str()), 0);
        };
        EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, files).error_kind, "");
        ASSERT_TRUE(planted);
        EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
        Bytes list(256);
        const ssize_t length = getxattr(dir.file("m.md2").c_str(), ACCESS_LIST_ATTRIBUTE, list.data(), list.size());
        if (older) {
            ASSERT_GT(length, 0) << std::strerror(errno);
            list.resize(static_cast<std::size_t>(length));
            EXPECT_EQ(list, older_list);
            EXPECT_EQ(stat_of(dir.file("m.md2")).st_mode & 0777, older_mode);
        } else {
            EXPECT_LT(length, 0) << "the planted list was taken";
            EXPECT_EQ(stat_of(dir.file("m.md2")).st_mode & 0777, files::platform_files().new_file_permissions());
        }
        const auto at = [&](FaultyFiles::Op op) {
            return std::find(files.steps.begin(), files.steps.end(), op) - files.steps.begin();
        };
        EXPECT_LT(at(FaultyFiles::Op::SetPermissions), at(FaultyFiles::Op::Flush));
        if (older) {
            // The list while the new file is still its owner's alone, then the bits: the bits
            // first would open the file to the group by the list's mask until the list came.
            EXPECT_LT(at(FaultyFiles::Op::SetOwner), at(FaultyFiles::Op::SetAccessList));
            EXPECT_LT(at(FaultyFiles::Op::SetAccessList), at(FaultyFiles::Op::SetPermissions));
        }
        EXPECT_LT(at(FaultyFiles::Op::Flush), at(FaultyFiles::Op::Replace));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
    }
}

// Where /proc is missing (a chroot, a container without it), the input is opened again by
// its name and the older output's list read through its name, each only once it shows to be
// the file looked at: a run converts as anywhere else, and a pipe is still never read.
TEST(FileRun, WithoutProcTheFilesLookedAtAreTheFilesRead) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, for a mount namespace of its own (CI runs as root)";
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    const Bytes list = posix_access_list(OTHER_USER);
    if (!PLATFORM_KEEPS_ACCESS_LISTS) GTEST_SKIP() << "a plain POSIX build keeps no access lists, and reads no /proc";
    if (setxattr(dir.file("m.md2").c_str(), ACCESS_LIST_ATTRIBUTE, list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "no access lists on this file system: " << std::strerror(errno);
    ASSERT_EQ(mkfifo(dir.file("pipe.dkm").c_str(), 0644), 0);
    constexpr int NO_NAMESPACE = 125;
    const int status = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return NO_NAMESPACE;
        if (access("/proc/self", F_OK) == 0) return 2;
        if (!convert_file(dir.file("m.dkm"), 2, files::platform_files()).error_kind.empty()) return 3;
        if (convert_file(dir.file("pipe.dkm"), 1, files::platform_files()).error_kind != "EInvalidArgument") return 4;
        return 0;
    });
    if (status == NO_NAMESPACE) GTEST_SKIP() << "no mount namespaces here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(2));
    Bytes kept(256);
    const ssize_t length = getxattr(dir.file("m.md2").c_str(), ACCESS_LIST_ATTRIBUTE, kept.data(), kept.size());
    ASSERT_GT(length, 0) << "the list is gone";
    kept.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(kept, list);
}

// A stop removes the new file in the folder the run holds, by its name there: the folder
// renamed meanwhile, and another file of that name made where the folder was, change
// nothing for it.
TEST(FileRun, AStopRemovesTheNewFileInTheFolderItWasMadeIn) {
    ScratchDir dir;
    mkdir(dir.file("a").c_str(), 0755);
    write_file(dir.file("a/m.dkm"), three_vertex_model(1));
    const std::string decoy = "a/" + slot_name("m.md2", 0);
    const int status = in_child([&] {
        platform::install_stop_cleanup();
        FaultyFiles files = faults();
        files.before = [&](FaultyFiles::Op op) {
            if (op != FaultyFiles::Op::Flush) return;
            if (rename(dir.file("a").c_str(), dir.file("moved").c_str()) != 0 ||
                mkdir(dir.file("a").c_str(), 0755) != 0)
                _exit(2);
            write_file(dir.file(decoy), Bytes{'d', 'e', 'c', 'o', 'y'});
            raise(SIGTERM);
        };
        convert_file(dir.file("a/m.dkm"), 1, files);
        return 3;
    });
    ASSERT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(ScratchDir::names_of(dir.file("moved")), std::vector<std::string>{"m.dkm"}) << "the new file is gone";
    EXPECT_EQ(read_file(dir.file(decoy)), (Bytes{'d', 'e', 'c', 'o', 'y'})) << "the other file of its name stays";
}

TEST(FileRun, AnOutputThatWouldReplaceTheInputIsRefused) {
    ScratchDir dir;
    const Bytes dkm = three_vertex_model(1);
    for (const char* name : {"model.md2", "MODEL.MD2", "model.Md2"}) {
        write_file(dir.file(name), dkm);
        const Outcome o = convert_file(dir.file(name), 1, files::platform_files());
        EXPECT_EQ(o.error_kind, "EInvalidArgument") << name;
        EXPECT_EQ(read_file(dir.file(name)), dkm);
        unlink(dir.file(name).c_str());
    }
    // a second name of the input itself
    write_file(dir.file("a.dkm"), dkm);
    ASSERT_EQ(link(dir.file("a.dkm").c_str(), dir.file("a.md2").c_str()), 0);
    const Outcome o = convert_file(dir.file("a.dkm"), 1, files::platform_files());
    EXPECT_EQ(o.error_kind, "EInvalidArgument");
    EXPECT_NE(o.error_message.find("would replace the input"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("a.dkm")), dkm);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.dkm", "a.md2"}));
    // and a symbolic link that leads to it
    unlink(dir.file("a.md2").c_str());
    ASSERT_EQ(symlink("a.dkm", dir.file("a.md2").c_str()), 0);
    EXPECT_EQ(convert_file(dir.file("a.dkm"), 1, files::platform_files()).error_kind, "EInvalidArgument");
    EXPECT_EQ(read_file(dir.file("a.dkm")), dkm);
}

TEST(FileRun, AnotherVersionLeavesNoNewFileAndTheOlderOutput) {
    ScratchDir dir;
    Bytes dkm = three_vertex_model(1);
    set_dkm_word(dkm, "version", 7);
    write_file(dir.file("m.dkm"), dkm);
    Outcome o = convert_file(dir.file("m.dkm"), 1, files::platform_files(), "\n");
    EXPECT_EQ(o.lines, (Lines{"Opening files...", "Wrong model version: 7"}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    o = convert_file(dir.file("m.dkm"), 2, files::platform_files());
    EXPECT_EQ(o.error_kind, "");
    EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
    EXPECT_EQ(dir.names().size(), 2u);
}

TEST(FileRun, AnInputThatVanishedAfterTheProbe) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    for (std::int32_t version : {1, 2}) {
        FaultyFiles files = faults();
        files.vanished = true;
        const Outcome o = convert_file(dir.file("m.dkm"), version, files, "answer\n");
        EXPECT_EQ(o.error_kind, "");
        EXPECT_EQ(o.lines, version == 1 ? Lines() : Lines(1, "file not found"));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    }
}

}  // namespace
