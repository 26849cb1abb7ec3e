// The whole program on a file system held in memory: the same on every platform, so the
// Windows build runs it too. Each case is the argument words, the files before, one fault,
// and the console lines and files after.
#include <gtest/gtest.h>

#include "driver.h"
#include "faulty_files.h"
#include "memory_files.h"
#include "model_files.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;
using Op = FaultyFiles::Op;
using models::EInOutError;

// The bytes of an older output put at m.md2; a case that does not replace it expects them back
// unchanged.
const Bytes OLD = {'o', 'l', 'd'};

// One run's state: the test fills files and fault before calling run, which sets status and lines,
// and the test then reads files for what the run left.
struct ProgramRun {
    int status = 0;
    Lines lines;  // the console, and the report's two lines at status 1
    MemoryFiles files;
    FaultyFiles::Fault fault;  // put on the files for the run
};

// Runs the program on r.files behind a FaultyFiles carrying r.fault. Only a models::Error is
// caught, which turns into status 1 and two added lines: "Exception " with the report's kind, then
// the report's second line. Any other exception reaches gtest.
void run(ProgramRun& r, const std::vector<std::string>& arguments) {
    MemoryConsole console;
    FaultyFiles faulty(r.files);
    faulty.fault = r.fault;
    try {
        velmora::run_velmora(arguments, console, faulty);
    } catch (const models::Error& e) {
        r.status = 1;
        const auto report = velmora::fatal_report_lines(e, "Velmora");
        console.lines.push_back("Exception " + report_kind(report[0]));  // the code address differs by build
        console.lines.push_back(report[1]);
    }
    r.lines = console.lines;
}

// The help text expected after the banner: the usage lines, then the lines of where_to_read.
Lines usage_and_where_to_read() {
    Lines lines = usage();
    for (const std::string& line : where_to_read()) lines.push_back(line);
    return lines;
}

// One table row: the words, the files before (the model of version, any older m.md2), the fault,
// and the status, lines and m.md2 expected after.
struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::int32_t version;  // of the three-vertex model put at "m.dkm"; 0 for none
    bool older_output;
    FaultyFiles::Fault fault;
    int status;
    Lines lines;           // after the banner
    bool replaced;         // m.md2 holds the conversion (else the older output, or nothing)
    bool aligned = false;  // the model is aligned_three_vertex_model, whose sections the system copies
};
// Lets gtest name a failing parameter by the row's name rather than its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A row with status 1 may still have replaced set: in "a failed flush of the folder" the
// conversion is already in m.md2 when the flush fails. The version 2 rows expect "Opening files"
// without dots, followed by the precision warning.
const Case CASES[] = {
    {"usage", {}, 1, false, {}, 0, usage(), false},
    {"missing height", {"m.dkm", "128"}, 1, false, {}, 0, {"Missing skin height."}, false},
    {"missing input", {"none.dkm"}, 1, false, {}, 0, {"File not found: none.dkm"}, false},
    {"a file that is no model",
     {"m.dkm", "1", "2"},
     3,
     true,
     {},
     1,
     {"Exception ENotAModel", "m.dkm is not a DKM model of version 1 or 2 (version word 3); nothing was written."},
     false},
    {"a version word of -1 in a file that is there",
     {"m.dkm"},
     -1,
     false,
     {},
     1,
     {"Exception ENotAModel", "m.dkm is not a DKM model of version 1 or 2 (version word -1); nothing was written."},
     false},
    {"help", {"--help"}, 1, false, {}, 0, usage_and_where_to_read(), false},
    {"the version", {"--version"}, 1, false, {}, 0, {std::string("Velmora ") + VELMORA_VERSION_STRING}, false},
    {"help with more words is a file name", {"-h", "1", "2"}, 1, false, {}, 0, {"File not found: -h"}, false},
    {"version 1", {"m.dkm"}, 1, true, {}, 0, {"Opening files..."}, true},
    {"version 2", {"m.dkm"}, 2, false, {}, 0, {"Opening files", "Version 2: Possible loss of precision"}, true},
    {"the system copy finds the input cut short",
     {"m.dkm"},
     1,
     true,
     {Op::Copy, 0, -1, true},
     1,
     {"Opening files...", "Exception EInOutError", "Read beyond end of file."},
     false,
     true},
    {"disk full while writing",
     {"m.dkm"},
     2,
     true,
     {Op::Write, 0, -1, false, EInOutError(101)},
     1,
     {"Opening files", "Version 2: Possible loss of precision", "Exception EInOutError", "Disk full."},
     false},
    {"a failed rename",
     {"m.dkm"},
     1,
     true,
     {Op::Replace, 0, -1, false, EInOutError::system(32)},
     1,
     {"Opening files...", "Exception EInOutError", "I/O error 32."},
     false},
    {"a failed flush of the folder",
     {"m.dkm"},
     1,
     true,
     {Op::FlushFolder, 0, -1, false, EInOutError(5)},
     1,
     {"Opening files...", "Exception EInOutError", "File access denied."},
     true},
    {"a bad size",
     {"m.dkm", "12x", "64"},
     1,
     true,
     {},
     1,
     {"Exception EConvertError", "'12x' is not a valid integer value."},
     false},
};

class MemoryRun : public ::testing::TestWithParam<Case> {};

// The expected lines are the banner followed by the row's lines. A replaced m.md2 is compared with
// the in-memory conversion of three_vertex_model, using the skin name m.pcx.
TEST_P(MemoryRun, LinesAndFiles) {
    const Case& c = GetParam();
    ProgramRun r;
    const Bytes model = c.aligned ? aligned_three_vertex_model(c.version) : three_vertex_model(c.version);
    if (c.version != 0) r.files.put("m.dkm", model);
    if (c.older_output) r.files.put("m.md2", OLD);
    r.fault = c.fault;
    run(r, c.arguments);
    EXPECT_EQ(r.status, c.status);
    Lines expected = {BANNER};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(r.lines, expected);
    // A null pointer means that the files hold no m.md2.
    const Bytes* md2 = r.files.bytes_of("m.md2");
    if (c.replaced) {
        ASSERT_NE(md2, nullptr);
        EXPECT_EQ(*md2, convert(three_vertex_model(c.version), named("m.pcx")).md2);
    } else if (c.older_output) {
        ASSERT_NE(md2, nullptr);
        EXPECT_EQ(*md2, OLD);
    } else {
        EXPECT_EQ(md2, nullptr);
    }
    EXPECT_EQ(*r.files.bytes_of("m.dkm"), model) << "the input is never changed";
    // Any name besides the input and the output, such as a temporary file, fails the row.
    for (const auto& entry : r.files.entries)
        EXPECT_TRUE(entry.first == "m.dkm" || entry.first == "m.md2") << entry.first << " was left behind";
}

// Each row of CASES becomes one test, named through PrintTo.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryRun, ::testing::ValuesIn(CASES));

// The input changes between the probe and the run: gone, or cut short.
TEST(MemoryRun, AnInputThatChangesAfterTheProbe) {
    // With Vanish, the input is there for the probe but gone for the run. The run then ends with
    // status 0 and the lowercase "file not found" line, not the probe's "File not found: "
    // message.
    ProgramRun gone;
    gone.files.put("m.dkm", three_vertex_model(2));
    gone.files.change = MemoryFiles::Change::Vanish;
    run(gone, {"m.dkm"});
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.lines, (Lines{BANNER, "file not found"}));

    // With Shrink, the file is cut to shrink_to bytes (here 200) after the probe. The run then
    // stops with status 1 on "Read beyond end of file." and writes no m.md2.
    ProgramRun cut;
    cut.files.put("m.dkm", three_vertex_model(1));
    cut.files.change = MemoryFiles::Change::Shrink;
    cut.files.shrink_to = 200;
    run(cut, {"m.dkm"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.lines.back(), "Read beyond end of file.");
    EXPECT_EQ(cut.files.bytes_of("m.md2"), nullptr);
}

}  // namespace
