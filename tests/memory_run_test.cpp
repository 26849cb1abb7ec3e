// The whole program on a file system held in memory: the same on every platform, so the
// Windows build runs it too. Each case is the argument words, the files before, one fault,
// and the console lines and files after.
#include <gtest/gtest.h>

#include "driver.h"
#include "memory_files.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;
using Op = MemoryFiles::Op;

const std::string BANNER = "Velmora convert Daikatana models to Quake 2 models";
const Bytes OLD = {'o', 'l', 'd'};

struct ProgramRun {
    int status = 0;
    Lines lines;  // the console, and the report's two lines at status 1
    MemoryFiles files;
};

// Any models::Error becomes status 1 plus the two report lines. The first line is cut at " in
// module" so the expected text does not hold whatever follows it. Lines written before the throw
// are kept.
void run(ProgramRun& r, const std::vector<std::string>& arguments) {
    MemoryConsole console;
    try {
        velmora::run_velmora(arguments, console, r.files);
    } catch (const models::Error& e) {
        r.status = 1;
        const auto report = velmora::fatal_report_lines(e, "Velmora");
        console.lines.push_back(report[0].substr(0, report[0].find(" in module")));
        console.lines.push_back(report[1]);
    }
    r.lines = console.lines;
}

// Builds the skin settings the program uses by default for m.dkm, the name m.pcx, so the expected
// MD2 can be made directly.
models::SkinSettings named(const std::string& name) {
    models::SkinSettings skin;
    models::set_skin_name(skin, name);
    return skin;
}

struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::int32_t version;  // of the trace model put at "m.dkm"; 0 for none
    bool older_output;
    MemoryFiles::Fault fault;
    int status;
    Lines lines;   // after the banner
    bool replaced; // m.md2 holds the conversion (else the older output, or nothing)
};
// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A row with a failing status and replaced set, such as the failed folder flush, shows a fault
// that comes after m.md2 already holds the conversion.
const Case CASES[] = {
    {"usage", {}, 1, false, {}, 0,
     {"Usage: \"Velmora filename.dkm [skinWidth skinHeight] [skinName]\"",
      "The converted file will be saved as filename.md2", "If no skin size is specified 256*256 is assumed",
      "If no skin file name is specified filename.pcx is used"}, false},
    {"missing height", {"m.dkm", "128"}, 1, false, {}, 0, {"Missing skin height."}, false},
    {"missing input", {"none.dkm"}, 1, false, {}, 0, {"File not found: none.dkm"}, false},
    {"version 1", {"m.dkm"}, 1, true, {}, 0, {"Opening files..."}, true},
    {"version 2", {"m.dkm"}, 2, false, {}, 0, {"Opening files", "Version 2: Possible loss of precision"}, true},
    {"the system copy finds the input cut short", {"m.dkm"}, 1, true, {Op::Copy, 0, 0}, 1,
     {"Opening files...", "Exception EInOutError", "Read beyond end of file."}, false},
    {"disk full while writing", {"m.dkm"}, 2, true, {Op::Write, 0, 101}, 1,
     {"Opening files", "Version 2: Possible loss of precision", "Exception EInOutError", "Disk full."}, false},
    {"a failed rename", {"m.dkm"}, 1, true, {Op::Replace, 0, 32}, 1,
     {"Opening files...", "Exception EInOutError", "I/O error 32."}, false},
    {"a failed flush of the folder", {"m.dkm"}, 1, true, {Op::FlushFolder, 0, 5}, 1,
     {"Opening files...", "Exception EInOutError", "File access denied."}, true},
    {"a bad size", {"m.dkm", "12x", "64"}, 1, true, {}, 1,
     {"Exception EConvertError", "'12x' is not a valid integer value."}, false},
};

class MemoryRun : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryRun, LinesAndFiles) {
    const Case& c = GetParam();
    ProgramRun r;
    if (c.version != 0) r.files.put("m.dkm", trace_model(c.version));
    if (c.older_output) r.files.put("m.md2", OLD);
    // The fault must be in place before the run, because it is checked during the program's own
    // calls.
    r.files.fault = c.fault;
    run(r, c.arguments);
    EXPECT_EQ(r.status, c.status);
    // Every run prints the banner first, even usage runs and failing runs.
    Lines expected = {BANNER};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(r.lines, expected);
    const Bytes* md2 = r.files.bytes_of("m.md2");
    // Three outcomes: the new conversion, the older output left untouched, or no m.md2 at all.
    if (c.replaced) {
        ASSERT_NE(md2, nullptr);
        EXPECT_EQ(*md2, convert(trace_model(c.version), named("m.pcx")).md2);
    } else if (c.older_output) {
        ASSERT_NE(md2, nullptr);
        EXPECT_EQ(*md2, OLD);
    } else {
        EXPECT_EQ(md2, nullptr);
    }
    EXPECT_EQ(*r.files.bytes_of("m.dkm"), trace_model(c.version)) << "the input is never changed";
    // Any other name, such as a temporary output left behind after a fault, fails the case.
    for (const auto& entry : r.files.entries)
        EXPECT_TRUE(entry.first == "m.dkm" || entry.first == "m.md2") << entry.first << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryRun, ::testing::ValuesIn(CASES));

// The input changes between the probe and the run: gone, or cut short.
TEST(MemoryRun, AnInputThatChangesAfterTheProbe) {
    ProgramRun gone;
    gone.files.put("m.dkm", trace_model(2));
    // The entry is erased when the probe closes the input, so the run finds no file and reports
    // that on the console with status 0.
    gone.files.change = MemoryFiles::Change::Vanish;
    run(gone, {"m.dkm"});
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.lines, (Lines{BANNER, "file not found"}));

    ProgramRun cut;
    cut.files.put("m.dkm", trace_model(1));
    cut.files.change = MemoryFiles::Change::Shrink;
    // 200 bytes is shorter than the model, so the run reads past the end, fails, and leaves no
    // output.
    cut.files.shrink_to = 200;
    run(cut, {"m.dkm"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.lines.back(), "Read beyond end of file.");
    EXPECT_EQ(cut.files.bytes_of("m.md2"), nullptr);
}

}  // namespace
