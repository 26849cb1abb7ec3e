// The conversion runs on real files, with a file system that can make any one of its
// operations fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "driver.h"
#include "faulty_files.h"
#include "file_run.h"
#include "file_system.h"
#include "model_files.h"
#include "model_maker.h"
#include "platform_process.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

// The places a fault can be put: each operation of the file system, and for reads and
// writes the section they are for.
enum class Op {
    None,
    OpenInput,
    InputStatus,
    Read,
    ShortRead,
    Create,
    Write,
    ShortWrite,
    SetPermissions,
    SetOwner,
    Copy,
    CopyRefused,
    Reserve,
    Flush,
    CloseInput,
    CloseOutput,
    Replace,
    FlushFolder
};
enum class Section { Any, Header, Gl, Frames, Triangles, Texcoords, Skin };

// The header word that says where a section starts, in a DKM model and in an MD2 file alike.
const char* offset_word(Section s) {
    switch (s) {
        case Section::Gl: return "ofs_glcmds";
        case Section::Frames: return "ofs_frames";
        case Section::Triangles: return "ofs_tris";
        case Section::Texcoords: return "ofs_st";
        case Section::Skin: return "ofs_skins";
        default: return nullptr;
    }
}

// Where a section starts in a header's bytes: 0 for the header itself, -1 for any.
std::int64_t section_offset(Section s, const Bytes& bytes, std::int32_t (*word)(const Bytes&, const std::string&)) {
    if (s == Section::Header) return 0;
    const char* name = offset_word(s);
    return name == nullptr ? -1 : word(bytes, name);
}

// The suite's fault-injecting file system over the platform's, its fault at one of the places
// above: reads and copies where a section of the input starts (of the three-vertex model, or
// of the one whose sections the system may copy), writes where one of the output does; the
// short forms deliver fewer bytes than asked for.
FaultyFiles faults(Op op = Op::None, Section section = Section::Any, std::int32_t version = 1, bool aligned = false,
                   const models::EInOutError& error = models::EInOutError(5)) {
    using Kind = FaultyFiles::Op;
    FaultyFiles files(files::platform_files());
    FaultyFiles::Fault& f = files.fault;
    f.error = error;
    const Bytes model = aligned ? aligned_three_vertex_model(version) : three_vertex_model(version);
    const std::int64_t in = section == Section::Skin ? -1 : section_offset(section, model, dkm_word);
    const std::int64_t out = section_offset(section, convert(model).md2, md2_word);
    switch (op) {
        case Op::None: break;
        case Op::OpenInput: f.op = Kind::OpenInput; break;
        case Op::InputStatus: f.op = Kind::InputStatus; break;
        case Op::Read: f = {Kind::Read, 0, in, false, error}; break;
        case Op::ShortRead: f = {Kind::Read, 0, in, true, error}; break;
        case Op::Create: f.op = Kind::Create; break;
        case Op::Write: f = {Kind::Write, 0, out, false, error}; break;
        case Op::ShortWrite: f = {Kind::Write, 0, out, true, error}; break;
        case Op::SetPermissions: f.op = Kind::SetPermissions; break;
        case Op::SetOwner: f.op = Kind::SetOwner; break;
        case Op::Copy: f = {Kind::Copy, 0, in, false, error}; break;
        case Op::CopyRefused: files.refuse_copies = true; break;
        case Op::Reserve: f.op = Kind::Reserve; break;
        case Op::Flush: f.op = Kind::Flush; break;
        case Op::CloseInput: f.op = Kind::CloseInput; break;
        case Op::CloseOutput: f.op = Kind::CloseOutput; break;
        case Op::Replace: f.op = Kind::Replace; break;
        case Op::FlushFolder: f.op = Kind::FlushFolder; break;
    }
    return files;
}

struct Outcome {
    Lines lines;
    std::string error_kind;  // empty when the run returned
    std::string error_message;
};

Outcome convert_file(const std::string& path, std::int32_t version, files::FileSystem& files,
                     const std::string& stdin_text = "") {
    std::ostringstream out;
    std::istringstream in(stdin_text);
    models::StreamConsole console(out, in);
    Outcome o;
    try {
        if (version == 1) files::convert_version1_model(path, models::SkinSettings{}, console, files);
        else files::convert_version2_model(path, models::SkinSettings{}, console, files);
    } catch (const models::Error& e) {
        o.error_kind = e.kind();
        o.error_message = e.what();
    }
    o.lines = split_lines(out.str());
    return o;
}

Bytes expected_md2(std::int32_t version) { return convert(three_vertex_model(version)).md2; }

const Bytes OLD_OUTPUT = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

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
        files::install_interrupt_cleanup();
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

struct FaultCase {
    const char* name;
    Op op;
    Section section;
    models::EInOutError error;
    const char* message;
    std::int32_t only_version = 0;  // a fault of one version's run alone, or 0 for both
    bool aligned = false;           // on aligned_three_vertex_model, whose sections the system copies
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

using models::EInOutError;
const FaultCase FAULTS[] = {
    {"open the input", Op::OpenInput, Section::Any, EInOutError(2), "File not found"},
    {"open: too many files", Op::OpenInput, Section::Any, EInOutError(4), "Too many open files"},
    {"size of the input", Op::InputStatus, Section::Any, EInOutError::system(5), "I/O error 5"},
    {"create the output", Op::Create, Section::Any, EInOutError(5), "File access denied"},
    {"create: disk full", Op::Create, Section::Any, EInOutError(101), "Disk full"},
    {"keep the permissions", Op::SetPermissions, Section::Any, EInOutError(5), "File access denied"},
    {"read the header", Op::Read, Section::Header, EInOutError::system(5), "I/O error 5"},
    {"read the GL commands", Op::Read, Section::Gl, EInOutError::system(29), "I/O error 29"},
    {"short read of the GL commands", Op::ShortRead, Section::Gl, EInOutError(0), "Read beyond end of file"},
    {"read the triangles", Op::Read, Section::Triangles, EInOutError::system(5), "I/O error 5"},
    {"short read of the triangles", Op::ShortRead, Section::Triangles, EInOutError(0), "Read beyond end of file"},
    {"write the GL commands", Op::Write, Section::Gl, EInOutError(101), "Disk full"},
    {"short write of the triangles", Op::ShortWrite, Section::Triangles, EInOutError(0), "Disk full"},
    {"write the skin", Op::Write, Section::Skin, EInOutError::system(122), "I/O error 122"},
    {"write the header", Op::Write, Section::Header, EInOutError(101), "Disk full"},
    // Frames and texture coordinates at other places in their pages than in the output go
    // through the buffers (version-1 frames unchanged, version-2 frames converted) ...
    {"read the frames", Op::Read, Section::Frames, EInOutError::system(5), "I/O error 5"},
    {"short read of the frames", Op::ShortRead, Section::Frames, EInOutError(0), "Read beyond end of file"},
    {"write the frames", Op::Write, Section::Frames, EInOutError(101), "Disk full"},
    {"read the texture coordinates", Op::Read, Section::Texcoords, EInOutError::system(5), "I/O error 5"},
    {"short write of the texture coordinates", Op::ShortWrite, Section::Texcoords, EInOutError(0), "Disk full"},
    // ... and at the same places, by the system's copy (version-2 frames are converted, so never copied)
    {"copy the texture coordinates", Op::Copy, Section::Texcoords, EInOutError(101), "Disk full", 0, true},
    {"copy the frames", Op::Copy, Section::Frames, EInOutError(101), "Disk full", 1, true},
    {"make room: disk full", Op::Reserve, Section::Any, EInOutError(101), "Disk full"},
    {"flush to disk", Op::Flush, Section::Any, EInOutError::system(5), "I/O error 5"},
    {"close the input", Op::CloseInput, Section::Any, EInOutError::system(5), "I/O error 5"},
    {"rename over the target", Op::Replace, Section::Any, EInOutError::system(18), "I/O error 18"},
};

class FileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FileFault, ReportsItLeavesNoFileAndKeepsTheOlderOutput) {
    const FaultCase& c = GetParam();
    for (std::int32_t version : {1, 2}) {
        if (c.only_version != 0 && c.only_version != version) continue;
        ScratchDir dir;
        const Bytes dkm = c.aligned ? aligned_three_vertex_model(version) : three_vertex_model(version);
        write_file(dir.file("m.dkm"), dkm);
        write_file(dir.file("m.md2"), OLD_OUTPUT);
        FaultyFiles files = faults(c.op, c.section, version, c.aligned, c.error);
        const Outcome o = convert_file(dir.file("m.dkm"), version, files);
        EXPECT_EQ(o.error_kind, "EInOutError") << "version " << version;
        EXPECT_EQ(o.error_message, c.message) << "version " << version;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"})) << "no temporary file is left";
        EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
        EXPECT_EQ(read_file(dir.file("m.dkm")), dkm);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FileFault, ::testing::ValuesIn(FAULTS));

// The sections that pass unchanged (version-1 frames, texture coordinates) go by the
// system's copy where they sit at the same places in their pages as in the output, and
// through the buffers elsewhere or where the copy is refused, to the same bytes; the faults
// of both ways are rows of the table above.
TEST(FileRun, UnchangedSectionsAreCopiedBySystemOrByHand) {
    for (std::int32_t version : {1, 2}) {
        for (bool aligned : {false, true}) {
            for (Op op : {Op::None, Op::CopyRefused}) {
                SCOPED_TRACE("version " + std::to_string(version) + (aligned ? ", aligned" : "") +
                             (op == Op::CopyRefused ? ", copies refused" : ""));
                ScratchDir dir;
                write_file(dir.file("m.dkm"),
                           aligned ? aligned_three_vertex_model(version) : three_vertex_model(version));
                FaultyFiles files = faults(op);
                EXPECT_EQ(convert_file(dir.file("m.dkm"), version, files).error_kind, "");
                EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(version));
                const int copied = PLATFORM_COPIES_IN_SYSTEM && aligned && op == Op::None ? (version == 1 ? 2 : 1) : 0;
                EXPECT_EQ(files.copies, copied) << "frames and texture coordinates";
            }
        }
    }
}

// The model maker's layout for the kernel's copy, which the benchmark times: every unchanged
// section of it goes to the system's copy, and none of the usual layout does.
TEST(FileRun, TheModelMakersCopyAlignedLayoutIsCopiedBySystem) {
    for (std::int32_t version : {1, 2}) {
        for (bool copy_aligned : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (copy_aligned ? ", laid out for the copy" : ""));
            model_maker::ModelShape shape;
            shape.version = version;
            shape.frames = 40;
            shape.vertices = 300;
            shape.triangles = 500;
            shape.texcoords = 200;
            shape.commands = 30;
            shape.command_vertices = 20;
            shape.frame_padding = 3;
            shape.copy_aligned = copy_aligned;
            const Bytes dkm = model_maker::make_model(shape);
            ScratchDir dir;
            write_file(dir.file("m.dkm"), dkm);
            FaultyFiles files = faults();
            EXPECT_EQ(convert_file(dir.file("m.dkm"), version, files).error_kind, "");
            EXPECT_EQ(read_file(dir.file("m.md2")), convert(dkm).md2);
            EXPECT_EQ(files.copies, PLATFORM_COPIES_IN_SYSTEM && copy_aligned ? (version == 1 ? 2 : 1) : 0)
                << "frames and texture coordinates";
        }
    }
}

// Once the new file has its name, what fails after (closing it, flushing the folder) cannot
// take the rename back: the run reports it, and the new file is in place and whole.
TEST(FileRun, FailuresAfterTheRenameAreReportedWithTheNewFileInPlace) {
    for (const Op op : {Op::CloseOutput, Op::FlushFolder}) {
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        write_file(dir.file("m.md2"), OLD_OUTPUT);
        FaultyFiles files = faults(op, Section::Any, 1, false, EInOutError::system(5));
        EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, files).error_message, "I/O error 5");
        EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
        EXPECT_EQ(dir.names().size(), 2u);
    }
}

TEST(FileRun, AFailureWithoutAnOlderOutputLeavesNoOutput) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    FaultyFiles files = faults(Op::Flush, Section::Any, 2, false, models::EInOutError::system(5));
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, files).error_kind, "EInOutError");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
}

// A pipe or a device is refused by what its name leads to, without being opened: opening one
// does something of its own (a tape rewinds, a pipe's writer wakes). A writer waits on the
// pipe here, and would go on were the pipe opened for reading.
TEST(ReadModelVersion, APipeIsRefusedWithoutBeingOpened) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.dkm").c_str(), 0644), 0);
    const int writer = start_child([&] { return open(dir.file("pipe.dkm").c_str(), O_WRONLY) >= 0 ? 0 : 1; });
    const std::string refusal = "The input " + dir.file("pipe.dkm") + " is not a regular file";
    try {
        files::read_model_version(dir.file("pipe.dkm"), files::platform_files());
        ADD_FAILURE() << "a pipe was probed";
    } catch (const models::EInvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), refusal);
    }
    for (std::int32_t version : {1, 2}) {  // as if the pipe came after the probe
        const Outcome o = convert_file(dir.file("pipe.dkm"), version, files::platform_files());
        EXPECT_EQ(o.error_kind, "EInvalidArgument");
        EXPECT_EQ(o.error_message, refusal);
    }
    usleep(20000);  // the writer's time to wake, had it been woken
    EXPECT_TRUE(still_running(writer)) << "the pipe was opened for reading";
    kill(writer, SIGKILL);
    wait_for(writer);
}

TEST(ReadModelVersion, ProbesWithoutCreatingAnything) {
    ScratchDir dir;
    EXPECT_EQ(files::read_model_version(dir.file("none.dkm"), files::platform_files()), std::nullopt);
    EXPECT_EQ(files::read_model_version(dir.path(), files::platform_files()), std::nullopt) << "a directory";
    Bytes header(models::DKM_HEADER_SIZE, 0);
    set_dkm_word(header, "version", 123456);
    write_file(dir.file("a.dkm"), header);
    EXPECT_EQ(files::read_model_version(dir.file("a.dkm"), files::platform_files()), 123456);
    set_dkm_word(header, "version", -1);
    write_file(dir.file("c.dkm"), header);
    EXPECT_EQ(files::read_model_version(dir.file("c.dkm"), files::platform_files()), -1) << "a word like any other";
    unlink(dir.file("c.dkm").c_str());
    header.pop_back();
    write_file(dir.file("b.dkm"), header);
    try {
        files::read_model_version(dir.file("b.dkm"), files::platform_files());
        FAIL();
    } catch (const models::EInOutError& e) {
        EXPECT_EQ(e.code(), 100);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.dkm", "b.dkm"}));
}

}  // namespace
