// The conversion runs on real files with one operation failing, at each operation the run
// does; the copies by the system or by hand, and the probe of the model's version.
#include "file_run_fixtures.h"

namespace {

using namespace test_support;
using namespace file_run_fixtures;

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
