// The conversion runs on real files, with a file system that can make any one of its
// operations fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "driver.h"
#include "file_system.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

// The places a fault can be put: each operation of the file system, and for reads and
// writes the section they are for.
enum class Op {
    // None is never the kind fails is asked about, so it puts no fault anywhere. CopyRefused is no
    // one-time fault: it makes every copy_range refuse. ShortRead and ShortWrite deliver fewer
    // bytes instead of throwing.
    None, OpenInput, InputStatus, Read, ShortRead, Create, Write, ShortWrite, SetPermissions,
    Copy, CopyRefused, Reserve, Flush, CloseInput, CloseOutput, Replace, FlushFolder
};
// Any matches every read, write or copy. Skin has only an output place: input_offset gives -1 for
// it.
enum class Section { Any, Header, Gl, Frames, Triangles, Texcoords, Skin };

// Where the sections of the trace models lie, in the input and in the output.
std::int64_t input_offset(Section s, std::int32_t version) {
    // The input layout puts header 0, texture coordinates 80, triangles 92 and frames 108 first,
    // and the GL commands last. Any and Skin have no place in the input and give -1.
    switch (s) {
        case Section::Header: return 0;
        // Only the GL commands move with the version: version 2 puts them at 218, every other
        // version at 212.
        case Section::Gl: return version == 2 ? 218 : 212;
        case Section::Frames: return 108;
        case Section::Triangles: return 92;
        case Section::Texcoords: return 80;
        default: return -1;
    }
}
// The output order is header 0, GL 68, triangles 112, frames 124, texture coordinates 228, skin
// 240, the same for both versions. Any gives -1.
std::int64_t output_offset(Section s) {
    switch (s) {
        case Section::Header: return 0;
        case Section::Gl: return 68;
        case Section::Triangles: return 112;
        case Section::Frames: return 124;
        case Section::Texcoords: return 228;
        case Section::Skin: return 240;
        default: return -1;
    }
}

// The platform's file system, but for the first operation of one kind (for reads and
// writes: the first at the start of one section), which fails with the given error or, for
// the short forms, delivers fewer bytes than asked for.
class FaultyFiles final : public models::FileSystem {
public:
    // The one operation kind to fail. With None, nothing fails.
    Op op = Op::None;
    // For reads, writes and copies, the offset test is done before fails is asked. A call at
    // another offset therefore leaves the fault for a later call.
    Section section = Section::Any;
    // Only picks the input offset of the GL commands, which differs by version.
    std::int32_t version = 1;
    // The error thrown; the default code 5 is the one the table pairs with "File access denied".
    models::EInOutError error{5};
    // Only status by path is affected, so the probe sees no file while open_input still reaches
    // the real one.
    bool vanished = false;  // every name reads as missing

    // A default FileStatus is what reads as missing here.
    models::FileStatus status(const std::string& path) override {
        return vanished ? models::FileStatus{} : real_.status(path);
    }
    // Fails the first status asked of any open handle, not only the input's. The table names this
    // the size of the input.
    models::FileStatus status(models::FileHandle file) override {
        if (fails(Op::InputStatus)) throw error;
        return real_.status(file);
    }
    // The handle is kept so that close can tell the input from the output; only the last input
    // opened is remembered.
    models::FileHandle open_input(const std::string& path) override {
        if (fails(Op::OpenInput)) throw error;
        input_ = real_.open_input(path);
        return input_;
    }
    // With section Any, the first nonempty read fails. Otherwise only the read starting exactly at
    // that section's input offset fails.
    std::size_t read_at(models::FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override {
        // Empty reads never count, so a zero-length read cannot use up the fault.
        const bool here = size > 0 && (section == Section::Any || offset == input_offset(section, version));
        if (here && fails(Op::Read)) throw error;
        // The converter then raises its own error; the table expects code 0 with "Read beyond end
        // of file".
        if (here && fails(Op::ShortRead)) return 0;  // as at the end of the file
        return real_.read_at(file, offset, data, size);
    }
    // Throws before the platform is asked, so no file is made by the failing call.
    bool create_new(const std::string& path, std::uint32_t permissions, models::FileHandle& file) override {
        if (fails(Op::Create)) throw error;
        return real_.create_new(path, permissions, file);
    }
    // Once a short write has happened, full_ makes every later write return 0, at any offset.
    std::size_t write_at(models::FileHandle file, std::int64_t offset, const std::uint8_t* data,
                         std::size_t size) override {
        const bool here = section == Section::Any || offset == output_offset(section);
        if (here && fails(Op::Write)) throw error;
        if (full_) return 0;
        if (here && fails(Op::ShortWrite)) {  // part of the section goes, then the disk takes no more
            full_ = true;
            // Half the asked size goes through and is reported: a 12-byte write puts 6 bytes and
            // returns 6.
            return real_.write_at(file, offset, data, size / 2);
        }
        return real_.write_at(file, offset, data, size);
    }
    // Fails before the bits are set, so the new file keeps whatever bits it was created with.
    void set_permissions(models::FileHandle file, std::uint32_t permissions) override {
        if (fails(Op::SetPermissions)) throw error;
        real_.set_permissions(file, permissions);
    }
    // Matches by the input offset the copy reads from, like read_at. With section Any, the first
    // copy fails.
    std::int64_t copy_range(models::FileHandle from, std::int64_t from_offset, models::FileHandle to,
                            std::int64_t to_offset, std::int64_t size) override {
        const bool here = section == Section::Any || from_offset == input_offset(section, version);
        if (here && fails(Op::Copy)) throw error;
        // Returned before counting and on every call, never using up done_. The converter must
        // then move the bytes through its own buffer.
        if (op == Op::CopyRefused) return COPY_REFUSED;
        // Counts calls handed to the platform's copy; the platform's own result is not looked at.
        ++copies;
        return real_.copy_range(from, from_offset, to, to_offset, size);
    }
    // Fails before any room is reserved.
    void reserve(models::FileHandle file, std::int64_t size) override {
        if (fails(Op::Reserve)) throw error;
        real_.reserve(file, size);
    }
    // Never fails.
    void start_writeback(models::FileHandle file) override { real_.start_writeback(file); }
    void flush(models::FileHandle file) override {
        if (fails(Op::Flush)) throw error;
        real_.flush(file);
    }
    void close(models::FileHandle file) override {
        // Which fault applies depends on whether the handle is the last one open_input returned;
        // any other handle counts as the output.
        real_.close(file);  // closed either way, as the platform's is
        if (fails(file == input_ ? Op::CloseInput : Op::CloseOutput)) throw error;
    }
    void replace(const std::string& from, const std::string& to) override {
        // Fails before the rename, so the older target is still in place, as the fault test
        // checks.
        if (fails(Op::Replace)) throw error;
        real_.replace(from, to);
    }
    // Never fails, so the removal of the new file after another failure always reaches the
    // platform.
    void remove(const std::string& path) override { real_.remove(path); }
    // Fails before the folder is flushed; by then the rename has been done.
    void flush_folder_of(const std::string& path) override {
        if (fails(Op::FlushFolder)) throw error;
        real_.flush_folder_of(path);
    }
    // These pass straight to the platform and never fail.
    std::string resolve_links(const std::string& path) override { return real_.resolve_links(path); }
    std::vector<std::string> names_beginning(const std::string& prefix) override {
        return real_.names_beginning(prefix);
    }
    std::uint64_t process_id() override { return real_.process_id(); }
    bool process_exists(std::uint64_t id) override { return real_.process_exists(id); }
    std::uint64_t clock_ticks() override { return real_.clock_ticks(); }

    // Stays 0 when copies are refused, since the refusal returns before the count.
    int copies = 0;  // kernel copies that went through

private:
    // Turns true only on the first call with the configured kind. done_ then lets every later call
    // through, so each run meets at most one failure.
    bool fails(Op kind) {
        if (kind != op || done_) return false;
        done_ = true;
        return true;
    }
    // The same platform object every test without faults uses.
    models::FileSystem& real_ = models::platform_files();
    // -1 until open_input succeeds; no close of a real handle matches it before then.
    models::FileHandle input_ = -1;
    bool done_ = false;
    // Set only by a short write and never cleared for the life of the object.
    bool full_ = false;
};

// What one run of the converter gave: its console lines and the error, if any.
struct Outcome {
    Lines lines;
    std::string error_kind;  // empty when the run returned
    // The text of what(), as compared with the messages in FAULTS.
    std::string error_message;
};

// Runs one conversion with a console writing to a string and reading stdin_text, and default skin
// settings. Version 1 picks the version-1 converter; every other value picks version 2. Only
// models::Error is caught, so any other exception ends the test.
Outcome convert_file(const std::string& path, std::int32_t version, models::FileSystem& files,
                     const std::string& stdin_text = "") {
    std::ostringstream out;
    std::istringstream in(stdin_text);
    models::StreamConsole console(out, in);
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
    // Lines are split whether or not an error was caught, so a test sees what was printed before a
    // failure.
    o.lines = split_lines(out.str());
    return o;
}

// The conversion done in memory on the same trace model; its md2 bytes are what the file run must
// leave on disk.
Bytes expected_md2(std::int32_t version) { return convert(trace_model(version)).md2; }

// The content of an older output, checked to survive every refused or failed run.
const Bytes OLD_OUTPUT = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// Both versions print different lines; version 2 adds a precision warning.
TEST(FileRun, WritesTheOutputBesideTheInputAndNothingElse) {
    for (std::int32_t version : {1, 2}) {
        ScratchDir dir;
        write_file(dir.file("robot.low.dkm"), trace_model(version));
        const Outcome o = convert_file(dir.file("robot.low.dkm"), version, models::platform_files());
        EXPECT_EQ(o.error_kind, "");
        const Lines expected = version == 1 ? Lines{"Opening files..."}
                                            : Lines{"Opening files", "Version 2: Possible loss of precision"};
        EXPECT_EQ(o.lines, expected);
        // Exactly two names, so no temporary or other file is left beside them.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"robot.low.dkm", "robot.low.md2"}));
        EXPECT_EQ(read_file(dir.file("robot.low.md2")), expected_md2(version));
    }
}

// A stem of 251 bytes makes both names 255 bytes long, at the limit of the existing comment.
TEST(FileRun, ANameOfTheLongestLengthConverts) {
    ScratchDir dir;
    const std::string stem(251, 'n');  // stem.dkm and stem.md2 are 255 bytes, the most a name may have
    write_file(dir.file(stem + ".dkm"), trace_model(1));
    EXPECT_EQ(convert_file(dir.file(stem + ".dkm"), 1, models::platform_files()).error_kind, "");
    EXPECT_EQ(read_file(dir.file(stem + ".md2")), expected_md2(1));
    EXPECT_EQ(dir.names().size(), 2u);
}

// At 5000 bytes, the older file is far longer than the new one, so a leftover tail would show in
// the comparison. Its 0640 bits are set for the permission check.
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

// The link text is relative to the scratch folder, so it names real/m.md2.
TEST(FileRun, AnOutputThatIsASymbolicLinkReplacesTheFileItNames) {
    ScratchDir dir;
    mkdir(dir.file("real").c_str(), 0755);
    write_file(dir.file("m.dkm"), trace_model(1));
    write_file(dir.file("real/m.md2"), OLD_OUTPUT);
    ASSERT_EQ(symlink("real/m.md2", dir.file("m.md2").c_str()), 0);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, models::platform_files()).error_kind, "");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("m.md2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(read_file(dir.file("real/m.md2")), expected_md2(1)) << "and the file it names is the new one";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2", "real"}));
    // The folder and its file are removed by hand before the scratch folder goes.
    unlink(dir.file("real/m.md2").c_str());
    rmdir(dir.file("real").c_str());
}

// 07751 with only the permission bits kept is 0751. The set-user-ID, set-group-ID and sticky bits
// are dropped.
TEST(FileRun, AReplacedOutputKeepsOnlyItsPermissionBits) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    ASSERT_EQ(chmod(dir.file("m.md2").c_str(), 07751), 0);  // set-user-ID, set-group-ID, sticky
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, models::platform_files()).error_kind, "");
    struct stat st {};
    stat(dir.file("m.md2").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
}

// A run killed outright leaves its new file behind; the next run for the same target
// removes those whose process is gone, and nothing else.
TEST(FileRun, LeftoversOfKilledRunsAreRemoved) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(1));
    const pid_t gone = fork();  // a process number that is certainly free once it is reaped
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    // The name form of a leftover: a dot, the target name, a dot, a process number, a dash, a
    // number and ".tmp". The process number here is one that has ended.
    const std::string dead = ".m.md2." + std::to_string(gone) + "-123456.tmp";
    // The parent of the test process is still running, so this leftover must stay.
    const std::string alive = ".m.md2." + std::to_string(getppid()) + "-42.tmp";
    // Near misses that must all stay: a name with more after ".tmp", a process part that is not a
    // number, and another target's name.
    const std::string others[] = {".m.md2." + std::to_string(gone) + "-1.tmp.keep", ".m.md2.x-1.tmp",
                                  ".n.md2." + std::to_string(gone) + "-1.tmp"};
    for (const auto& name : {dead, alive}) write_file(dir.file(name), Bytes(10, 1));
    for (const auto& name : others) write_file(dir.file(name), Bytes(10, 1));
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, models::platform_files()).error_kind, "");
    const auto names = dir.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), dead), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), alive), 1) << "a run at work is left alone";
    for (const auto& name : others) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
}

// 0444 lets the input only be read, which is enough to convert it.
TEST(FileRun, AReadOnlyInputConverts) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    chmod(dir.file("m.dkm").c_str(), 0444);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, models::platform_files()).error_kind, "");
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(2));
}

// A read-only older output is refused with "File access denied" and keeps its bytes; two names
// mean no new file was left.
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
        // A folder at the output name is refused with the same message.
        mkdir(dir.file("m.md2").c_str(), 0755);
        const Outcome o = convert_file(dir.file("m.dkm"), 1, models::platform_files());
        EXPECT_EQ(o.error_message, "File access denied");
        EXPECT_EQ(dir.names().size(), 2u);
    }
}

// Each spelling of the extension is refused with EInvalidArgument, and the input keeps its bytes.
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
    // A hard link makes a.md2 a second name of the same file, found even though the names differ.
    ASSERT_EQ(link(dir.file("a.dkm").c_str(), dir.file("a.md2").c_str()), 0);
    const Outcome o = convert_file(dir.file("a.dkm"), 1, models::platform_files());
    EXPECT_EQ(o.error_kind, "EInvalidArgument");
    EXPECT_NE(o.error_message.find("would replace the input"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("a.dkm")), dkm);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.dkm", "a.md2"}));
    // and a symbolic link that leads to it
    unlink(dir.file("a.md2").c_str());
    // A symbolic link to the input is refused the same way.
    ASSERT_EQ(symlink("a.dkm", dir.file("a.md2").c_str()), 0);
    EXPECT_EQ(convert_file(dir.file("a.dkm"), 1, models::platform_files()).error_kind, "EInvalidArgument");
    EXPECT_EQ(read_file(dir.file("a.dkm")), dkm);
}

// Offset 4 holds the version, as ReadModelVersion also shows. Writing 7 there gives a model
// neither converter takes.
TEST(FileRun, AnotherVersionLeavesNoNewFileAndTheOlderOutput) {
    ScratchDir dir;
    Bytes dkm = trace_model(1);
    put_i32(dkm, 4, 7);
    write_file(dir.file("m.dkm"), dkm);
    // A newline is supplied on the console input for this run.
    Outcome o = convert_file(dir.file("m.dkm"), 1, models::platform_files(), "\n");
    EXPECT_EQ(o.lines, (Lines{"Opening files...", "Wrong model version: 7"}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    write_file(dir.file("m.md2"), OLD_OUTPUT);
    // The same file, run through the version-2 converter, returns without error. It leaves the
    // older output byte for byte and makes no new file.
    o = convert_file(dir.file("m.dkm"), 2, models::platform_files());
    EXPECT_EQ(o.error_kind, "");
    EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
    EXPECT_EQ(dir.names().size(), 2u);
}

// With the probe seeing no file, neither converter raises and no file is made. Version 1 prints
// nothing, while version 2 prints "file not found".
TEST(FileRun, AnInputThatVanishedAfterTheProbe) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    for (std::int32_t version : {1, 2}) {
        FaultyFiles files;
        files.vanished = true;
        const Outcome o = convert_file(dir.file("m.dkm"), version, files, "answer\n");
        EXPECT_EQ(o.error_kind, "");
        EXPECT_EQ(o.lines, version == 1 ? Lines() : Lines(1, "file not found"));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    }
}

// One row of the fault table: the operation and section to fail, the error thrown, and the message
// the run must report.
struct FaultCase {
    const char* name;
    Op op;
    Section section;
    models::EInOutError error;
    const char* message;
    std::int32_t only_version = 0;  // a fault of one version's run alone, or 0 for both
};
// Gives gtest the row's name when it prints a failing parameter.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

using models::EInOutError;
// An error made with system(n) must be reported as "I/O error n"; the others map to fixed texts.
// The two short rows throw nothing themselves: code 0 only fills the field, and the converter
// raises the message.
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
    {"copy the texture coordinates", Op::Copy, Section::Texcoords, EInOutError(101), "Disk full"},
    // version-2 frames are converted, so never copied
    {"copy the frames", Op::Copy, Section::Frames, EInOutError(101), "Disk full", 1},
    {"make room: disk full", Op::Reserve, Section::Any, EInOutError(101), "Disk full"},
    {"flush to disk", Op::Flush, Section::Any, EInOutError::system(5), "I/O error 5"},
    {"close the input", Op::CloseInput, Section::Any, EInOutError::system(5), "I/O error 5"},
    {"close the output", Op::CloseOutput, Section::Any, EInOutError(101), "Disk full"},
    {"rename over the target", Op::Replace, Section::Any, EInOutError::system(18), "I/O error 18"},
};

class FileFault : public ::testing::TestWithParam<FaultCase> {};

// Each row runs on both versions, unless it names one. Each run starts from an input and an older
// output, with one failure put in place.
TEST_P(FileFault, ReportsItLeavesNoFileAndKeepsTheOlderOutput) {
    const FaultCase& c = GetParam();
    for (std::int32_t version : {1, 2}) {
        // Skips the version a one-version row does not apply to.
        if (c.only_version != 0 && c.only_version != version) continue;
        ScratchDir dir;
        const Bytes dkm = trace_model(version);
        write_file(dir.file("m.dkm"), dkm);
        write_file(dir.file("m.md2"), OLD_OUTPUT);
        FaultyFiles files;
        files.op = c.op;
        files.section = c.section;
        // Needed so that a GL fault matches the version's input offset, 212 or 218.
        files.version = version;
        files.error = c.error;
        const Outcome o = convert_file(dir.file("m.dkm"), version, files);
        EXPECT_EQ(o.error_kind, "EInOutError") << "version " << version;
        EXPECT_EQ(o.error_message, c.message) << "version " << version;
        // Also checks that the temporary name was removed after the failure.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"})) << "no temporary file is left";
        EXPECT_EQ(read_file(dir.file("m.md2")), OLD_OUTPUT);
        EXPECT_EQ(read_file(dir.file("m.dkm")), dkm);
    }
}

// One test per row of FAULTS.
INSTANTIATE_TEST_SUITE_P(EveryOperation, FileFault, ::testing::ValuesIn(FAULTS));

// The sections that pass unchanged go by the system's copy where it is there (version-1
// frames, texture coordinates), and through the buffer where it is refused, to the same
// bytes; the faults of that copy are rows of the table above.
TEST(FileRun, UnchangedSectionsAreCopiedBySystemOrByHand) {
    for (std::int32_t version : {1, 2}) {
        SCOPED_TRACE(version);
        // None lets the platform copy; CopyRefused makes every copy fall back to the buffer. Both
        // must give the same bytes.
        for (Op op : {Op::None, Op::CopyRefused}) {
            ScratchDir dir;
            write_file(dir.file("m.dkm"), trace_model(version));
            FaultyFiles files;
            files.op = op;
            EXPECT_EQ(convert_file(dir.file("m.dkm"), version, files).error_kind, "");
            EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(version));
            if (op == Op::None) {
                // Version 1 copies frames and texture coordinates, two copies; version 2 only the
                // texture coordinates.
                EXPECT_EQ(files.copies, version == 1 ? 2 : 1) << "frames and texture coordinates";
            }
        }
    }
}

// The folder is flushed once the new name is in it; when that fails the run reports it,
// though the new file is in place and whole.
TEST(FileRun, TheFolderIsFlushedAfterTheRename) {
    // The flush fails with system code 5, which is reported as "I/O error 5".
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(1));
    FaultyFiles files;
    files.op = Op::FlushFolder;
    files.error = EInOutError::system(5);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 1, files).error_message, "I/O error 5");
    // The new file is already renamed into place and whole when the error is reported.
    EXPECT_EQ(read_file(dir.file("m.md2")), expected_md2(1));
    EXPECT_EQ(dir.names().size(), 2u);
}

// A flush failure before the rename, with no older output, leaves the input as the only name.
TEST(FileRun, AFailureWithoutAnOlderOutputLeavesNoOutput) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    FaultyFiles files;
    files.op = Op::Flush;
    files.error = models::EInOutError::system(5);
    EXPECT_EQ(convert_file(dir.file("m.dkm"), 2, files).error_kind, "EInOutError");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
}

// Returns -1 for a missing name and for a folder, without raising.
TEST(ReadModelVersion, ProbesWithoutCreatingAnything) {
    ScratchDir dir;
    EXPECT_EQ(models::read_model_version(dir.file("none.dkm"), models::platform_files()), -1);
    EXPECT_EQ(models::read_model_version(dir.path(), models::platform_files()), -1) << "a directory";
    Bytes header(80, 0);
    // An 80-byte header with 123456 at offset 4 reads back as that version.
    put_i32(header, 4, 123456);
    write_file(dir.file("a.dkm"), header);
    EXPECT_EQ(models::read_model_version(dir.file("a.dkm"), models::platform_files()), 123456);
    // One byte short of 80 raises EInOutError with code 100 instead of returning a version.
    header.pop_back();
    write_file(dir.file("b.dkm"), header);
    try {
        models::read_model_version(dir.file("b.dkm"), models::platform_files());
        FAIL();
    } catch (const models::EInOutError& e) {
        EXPECT_EQ(e.code(), 100);
    }
    // Probing made no file of its own.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.dkm", "b.dkm"}));
}

}  // namespace
