// The conversion runs on real files, with a file system that can make any one of its
// operations fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "driver.h"
#include "file_system.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

enum class Op { None, Stat, Open, Create, Fstat, Fchmod, Seek, Read, ShortRead, Write, ShortWrite, Fsync, Close, Rename };

// The platform, but for the nth call of one operation, which fails with the given errno
// (or, for the short forms, delivers fewer bytes than asked for).
class FaultyFiles final : public models::FileSystem {
public:
    Op op = Op::None;
    int nth = 1;
    int error = EIO;
    int vanish_after_stats = -1;  // stat reports ENOENT from this call on

    int stat(const char* path, struct ::stat* st) override {
        if (vanish_after_stats >= 0 && stats_++ >= vanish_after_stats) return fail_with(ENOENT);
        return fails(Op::Stat) ? fail_with(error) : FileSystem::stat(path, st);
    }
    int open(const char* path, int flags, mode_t mode) override {
        const Op kind = (flags & O_CREAT) ? Op::Create : Op::Open;
        return fails(kind) ? fail_with(error) : FileSystem::open(path, flags, mode);
    }
    int fstat(int fd, struct ::stat* st) override { return fails(Op::Fstat) ? fail_with(error) : FileSystem::fstat(fd, st); }
    int fchmod(int fd, mode_t mode) override { return fails(Op::Fchmod) ? fail_with(error) : FileSystem::fchmod(fd, mode); }
    off_t lseek(int fd, off_t offset, int whence) override {
        return fails(Op::Seek) ? fail_with(error) : FileSystem::lseek(fd, offset, whence);
    }
    ssize_t read(int fd, void* buffer, std::size_t size) override {
        if (fails(Op::Read)) return fail_with(error);
        if (fails(Op::ShortRead)) return 0;  // as at the end of the file
        return FileSystem::read(fd, buffer, size);
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        if (fails(Op::Write)) return fail_with(error);
        if (full_) return 0;
        if (fails(Op::ShortWrite)) {  // part of the section goes, then the disk takes no more
            full_ = true;
            return FileSystem::write(fd, buffer, size / 2);
        }
        return FileSystem::write(fd, buffer, size);
    }
    int fsync(int fd) override { return fails(Op::Fsync) ? fail_with(error) : FileSystem::fsync(fd); }
    int close(int fd) override {
        const int result = FileSystem::close(fd);  // closed either way, as close(2) does
        return fails(Op::Close) ? fail_with(error) : result;
    }
    int rename(const char* from, const char* to) override {
        return fails(Op::Rename) ? fail_with(error) : FileSystem::rename(from, to);
    }

private:
    bool fails(Op kind) {
        if (kind != op) return false;
        return ++seen_ == nth;
    }
    static int fail_with(int e) {
        errno = e;
        return -1;
    }
    int seen_ = 0;
    int stats_ = 0;
    bool full_ = false;
};

struct Outcome {
    Lines lines;
    std::string error_kind;  // empty when the run returned
    std::string error_message;
};

Outcome convert_file(const std::string& path, std::int32_t version, models::FileSystem& files,
                     const std::string& stdin_text = "") {
    std::ostringstream out;
    std::istringstream in(stdin_text);
    models::Console console{out, in};
    Outcome o;
    try {
        if (version == 1)
            models::convert_version1_model(path, models::SkinSettings{}, console, files);
        else
            models::convert_version2_model(path, models::SkinSettings{}, console, files);
    } catch (const models::Error& e) {
        o.error_kind = e.kind();
        o.error_message = e.what();
    }
    o.lines = split_lines(out.str());
    return o;
}

Bytes expected_md2(std::int32_t version) { return convert(trace_model(version)).md2; }

const Bytes OLD_OUTPUT = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

TEST(FileRun, WritesTheOutputBesideTheInputAndNothingElse) {
    for (std::int32_t version : {1, 2}) {
        ScratchDir dir;
        write_file(dir.file("robot.low.dkm"), trace_model(version));
        const Outcome o = convert_file(dir.file("robot.low.dkm"), version, models::platform_files());
        EXPECT_EQ(o.error_kind, "");
        const Lines expected = version == 1 ? Lines{"Opening files..."}
                                            : Lines{"Opening files", "Version 2: Possible loss of precision"};
        EXPECT_EQ(o.lines, expected);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"robot.low.dkm", "robot.low.md2"}));
        EXPECT_EQ(read_file(dir.file("robot.low.md2")), expected_md2(version));
    }
}

TEST(FileRun, ANameOfTheLongestLengthConverts) {
    ScratchDir dir;
    const std::string stem(251, 'n');  // stem.dkm and stem.md2 are 255 bytes, the most a name may have
    write_file(dir.file(stem + ".dkm"), trace_model(1));
    EXPECT_EQ(convert_file(dir.file(stem + ".dkm"), 1, models::platform_files()).error_kind, "");
    EXPECT_EQ(read_file(dir.file(stem + ".md2")), expected_md2(1));
    EXPECT_EQ(dir.names().size(), 2u);
}

TEST(FileRun, ALongerOlderOutputIsReplacedWhole) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(1));
    write_file(dir.file("m.md2"), Bytes(5000, 0x77));
    chmod(dir.file("m.md2").c_str(), 0640);
    convert_file(dir.file("m.dkm"), 1, models::platform_files());
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
    struct stat st {};
    stat(dir.file("m.md2").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
}

TEST(FileRun, AReadOnlyInputConverts) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    chmod(dir.file("m.dkm").c_str(), 0444);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, models::platform_files()).error_kind, "");
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(2));
}

TEST(FileRun, AReadOnlyOrDirectoryOutputIsRefusedAndKept) {
    {
        ScratchDir dir;
        write_file(dir.file("m.dkm"), trace_model(1));
        write_file(dir.file("m.md2"), OLD_OUTPUT);
        chmod(dir.file("m.md2").c_str(), 0444);
        const Outcome o = convert_file(dir.file("m.dkm"), 1, models::platform_files());
        EXPECT_EQ(o.error_kind, "EInOutError");
        EXPECT_EQ(o.error_message, "File access denied");
        EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
        EXPECT_EQ(dir.names().size(), 2u);
    }
    {
        ScratchDir dir;
        write_file(dir.file("m.dkm"), trace_model(1));
        mkdir(dir.file("m.md2").c_str(), 0755);
        const Outcome o = convert_file(dir.file("m.dkm"), 1, models::platform_files());
        EXPECT_EQ(o.error_message, "File access denied");
        EXPECT_EQ(dir.names().size(), 2u);
    }
}

TEST(FileRun, AnOutputThatWouldReplaceTheInputIsRefused) {
    ScratchDir dir;
    const Bytes dkm = trace_model(1);
    for (const char* name : {"model.md2", "MODEL.MD2", "model.Md2"}) {
        write_file(dir.file(name), dkm);
        const Outcome o = convert_file(dir.file(name), 1, models::platform_files());
        EXPECT_EQ(o.error_kind, "EInvalidArgument") << name;
        EXPECT_EQ(read_file(dir.file(name)), dkm);
        unlink(dir.file(name).c_str());
    }
    // a second name of the input itself
    write_file(dir.file("a.dkm"), dkm);
    ASSERT_EQ(link(dir.file("a.dkm").c_str(), dir.file("a.md2").c_str()), 0);
    const Outcome o = convert_file(dir.file("a.dkm"), 1, models::platform_files());
    EXPECT_EQ(o.error_kind, "EInvalidArgument");
    EXPECT_NE(o.error_message.find("would replace the input"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("a.dkm")), dkm);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.dkm", "a.md2"}));
    // and a symbolic link that leads to it
    unlink(dir.file("a.md2").c_str());
    ASSERT_EQ(symlink("a.dkm", dir.file("a.md2").c_str()), 0);
    EXPECT_EQ(convert_file(dir.file("a.dkm"), 1, models::platform_files()).error_kind, "EInvalidArgument");
    EXPECT_EQ(read_file(dir.file("a.dkm")), dkm);
}

TEST(FileRun, AnotherVersionLeavesNoNewFileAndTheOlderOutput) {
    ScratchDir dir;
    Bytes dkm = trace_model(1);
    put_i32(dkm, 4, 7);
    write_file(dir.file("m.dkm"), dkm);
    Outcome o = convert_file(dir.file("m.dkm"), 1, models::platform_files(), "\n");
    EXPECT_EQ(o.lines, (Lines{"Opening files...", "Wrong model version: 7"}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    o = convert_file(dir.file("m.dkm"), 2, models::platform_files());
    EXPECT_EQ(o.error_kind, "");
    EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
    EXPECT_EQ(dir.names().size(), 2u);
}

TEST(FileRun, AnInputThatVanishedAfterTheProbe) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    for (std::int32_t version : {1, 2}) {
        FaultyFiles files;
        files.vanish_after_stats = 0;
        const Outcome o = convert_file(dir.file("m.dkm"), version, files, "answer\n");
        EXPECT_EQ(o.error_kind, "");
        EXPECT_EQ(o.lines, version == 1 ? Lines() : Lines(1, "file not found"));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    }
}

struct FaultCase {
    const char* name;
    Op op;
    int nth;
    int error;
    const char* message;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase FAULTS[] = {
    {"open the input", Op::Open, 1, ENOENT, "File not found"},
    {"open: too many files", Op::Open, 1, EMFILE, "Too many open files"},
    {"open: no such directory", Op::Open, 1, ENOTDIR, "Invalid filename"},
    {"size of the input", Op::Fstat, 1, EIO, "I/O error 5"},
    {"look at the output", Op::Stat, 4, EACCES, "File access denied"},
    {"create the output", Op::Create, 1, EACCES, "File access denied"},
    {"create: disk full", Op::Create, 1, ENOSPC, "Disk full"},
    {"keep the permissions", Op::Fchmod, 1, EPERM, "File access denied"},
    {"seek to the header", Op::Seek, 1, EIO, "I/O error 5"},
    {"seek to the frames", Op::Seek, 3, ESPIPE, "I/O error 29"},
    {"read the header", Op::Read, 1, EIO, "I/O error 5"},
    {"short read of the GL commands", Op::ShortRead, 2, 0, "Read beyond end of file"},
    {"short read of the texcoords", Op::ShortRead, 5, 0, "Read beyond end of file"},
    {"write the header", Op::Write, 1, ENOSPC, "Disk full"},
    {"short write of the frames", Op::ShortWrite, 4, 0, "Disk full"},
    {"write the skin: quota", Op::Write, 6, EDQUOT, "Disk full"},
    {"flush to disk", Op::Fsync, 1, EIO, "I/O error 5"},
    {"close the input", Op::Close, 1, EIO, "I/O error 5"},
    {"close the output", Op::Close, 2, ENOSPC, "Disk full"},
    {"rename over the target", Op::Rename, 1, EXDEV, "I/O error 18"},
};

class FileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FileFault, ReportsItLeavesNoFileAndKeepsTheOlderOutput) {
    const FaultCase& c = GetParam();
    for (std::int32_t version : {1, 2}) {
        ScratchDir dir;
        const Bytes dkm = trace_model(version);
        write_file(dir.file("m.dkm"), dkm);
        write_file(dir.file("m.md2"), OLD_OUTPUT);
        FaultyFiles files;
        files.op = c.op;
        files.nth = c.nth;
        files.error = c.error;
        const Outcome o = convert_file(dir.file("m.dkm"), version, files);
        EXPECT_EQ(o.error_kind, "EInOutError") << "version " << version;
        EXPECT_EQ(o.error_message, c.message) << "version " << version;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"})) << "no temporary file is left";
        EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
        EXPECT_EQ(read_file(dir.file("m.dkm")), dkm);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FileFault, ::testing::ValuesIn(FAULTS));

TEST(FileRun, AFailureWithoutAnOlderOutputLeavesNoOutput) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    FaultyFiles files;
    files.op = Op::Fsync;
    files.error = EIO;
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, files).error_kind, "EInOutError");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
}

TEST(ReadModelVersion, ProbesWithoutCreatingAnything) {
    ScratchDir dir;
    EXPECT_EQ(models::read_model_version(dir.file("none.dkm"), models::platform_files()), -1);
    EXPECT_EQ(models::read_model_version(dir.path(), models::platform_files()), -1) << "a directory";
    Bytes header(80, 0);
    put_i32(header, 4, 123456);
    write_file(dir.file("a.dkm"), header);
    EXPECT_EQ(models::read_model_version(dir.file("a.dkm"), models::platform_files()), 123456);
    header.pop_back();
    write_file(dir.file("b.dkm"), header);
    try {
        models::read_model_version(dir.file("b.dkm"), models::platform_files());
        FAIL();
    } catch (const models::EInOutError& e) {
        EXPECT_EQ(e.code(), 100);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.dkm", "b.dkm"}));
}

}  // namespace
