// Broken models fed to the built program: cut short at every length, and every header word
// set to hostile values. Each run ends with a correct conversion or the fatal report and
// status 1; never a crash, a file left behind or a changed input.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "test_support.h"

namespace {

using namespace test_support;

// What the program must have done with dkm: the in-memory conversion says what a correct
// run writes, or that the model cannot be converted.
void expect_clean_run(const Bytes& dkm, const std::string& what) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), dkm);
    const Result r = run_program(VELMORA_BINARY, dir.path(), {"m.dkm"});
    SCOPED_TRACE(what);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    // Standard error holds warnings for people, if anything, and after a failure the plain
    // words on the input that the report leaves out: never a report or a crash.
    for (const std::string& line : split_lines(r.err))
        EXPECT_TRUE(line.rfind("Velmora: warning: m.md2: ", 0) == 0 ||
                    (r.status == 1 && line.rfind("Velmora: m.dkm ", 0) == 0))
            << line;
    EXPECT_EQ(read_file(dir.file("m.dkm")), dkm) << "the input is never changed";

    Bytes expected;
    bool converts = true;
    const models::SkinSettings skin = named("m.pcx");
    try {
        expected = convert(dkm, skin).md2;
    } catch (const models::Error&) {
        converts = false;
    }
    if (r.status == 1) {
        EXPECT_FALSE(converts) << "the program failed where the conversion succeeds";
        ASSERT_GE(r.out.size(), 3u);
        EXPECT_NE(report_kind(r.out[r.out.size() - 2]), "") << r.out[r.out.size() - 2];
        EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"}) << "no file is left behind";
    } else {
        // A run that ends well must be one whose model converts: a swallowed error is a fault.
        ASSERT_TRUE(converts) << "the program ended with status 0 where the conversion fails";
        if (expected.empty()) {  // another version: passed over
            EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
        } else {
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
            EXPECT_EQ(read_file(dir.file("m.md2")), expected);
        }
    }
}

TEST(Hostile, AModelCutAtEveryLength) {
    for (std::int32_t version : {1, 2}) {
        const Bytes whole = three_vertex_model(version);
        for (std::size_t length = 0; length <= whole.size(); ++length)
            expect_clean_run(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)),
                             "version " + std::to_string(version) + " cut at " + std::to_string(length));
    }
}

TEST(Hostile, EveryHeaderWordSetToHostileValues) {
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
    const std::int32_t values[] = {-1, MIN, MAX, MIN + 1, MAX - 3, 0, 1, 79, 80, 0x40000000, 1 << 20, 269, 270};
    for (std::int32_t version : {1, 2}) {
        const Bytes original = three_vertex_model(version);
        for (const auto& field : models::DKM_HEADER_FIELDS) {
            if (field.member == &models::DkmHeader::version) continue;  // other versions are passed over
            for (std::int32_t value : values) {
                Bytes dkm = original;
                put_i32(dkm, static_cast<std::size_t>(field.offset), value);
                std::ostringstream what;
                what << "version " << version << " " << field.name << " = " << value;
                expect_clean_run(dkm, what.str());
            }
        }
    }
}

TEST(Hostile, OverlappingSections) {
    // Every pair of section offsets pointed at the same bytes: the sections are read as they
    // stand, each from its own offset, and the run stays inside its buffers.
    const char* const offsets[] = {"ofs_st", "ofs_tris", "ofs_frames", "ofs_glcmds"};
    for (std::int32_t version : {1, 2}) {
        const Bytes original = three_vertex_model(version);
        for (const std::string a : offsets)
            for (const std::string b : offsets) {
                if (a == b) continue;
                Bytes dkm = original;
                set_dkm_word(dkm, b, dkm_word(dkm, a));
                expect_clean_run(dkm, b + " = " + a);
            }
    }
}

}  // namespace
