// The command line on each platform the program is built for: the Linux program, and the
// Windows one through Wine when the build has it. What differs by platform (line ends, the
// module name, the systems' error numbers, path forms) is a column of the table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

struct Platform {
    const char* name;
    std::vector<std::string> command;  // the program, and what runs it
    const char* line_end;
    const char* module;
    int negative_offset_error;  // the system's word for a position before the file
};

const std::vector<Platform>& platforms() {
    static const std::vector<Platform> all = [] {
        std::vector<Platform> p = {{"Linux", {VELMORA_BINARY}, "", "Velmora", 22}};
#ifdef VELMORA_WINDOWS_EXE
        p.push_back({"Windows", {"wine", VELMORA_WINDOWS_EXE}, "\r", "Velmora.exe", 131});
#endif
        return p;
    }();
    return all;
}

Result run_on(const Platform& platform, const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> words(platform.command.begin() + 1, platform.command.end());
    words.insert(words.end(), args.begin(), args.end());
    Options options;
    options.environment = {{"WINEDEBUG", "-all"}};
    if (const char* prefix = std::getenv("VELMORA_WINEPREFIX")) options.environment.push_back({"WINEPREFIX", prefix});
    options.timeout_seconds = 120;  // Wine's first start makes its prefix
    return run_program(platform.command[0], dir, words, options);
}

Lines ended(const Platform& platform, Lines lines) {
    for (std::string& line : lines) line += platform.line_end;
    return lines;
}

const std::string BANNER = "Velmora convert Daikatana models to Quake 2 models";

class PlatformCli : public ::testing::TestWithParam<std::size_t> {
protected:
    const Platform& platform() const { return platforms()[GetParam()]; }
};

TEST_P(PlatformCli, UsageAndConversionLines) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(2));
    Result r = run_on(platform(), dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), {BANNER, "Usage: \"Velmora filename.dkm [skinWidth skinHeight] [skinName]\"",
                                        "The converted file will be saved as filename.md2",
                                        "If no skin size is specified 256*256 is assumed",
                                        "If no skin file name is specified filename.pcx is used"}));
    r = run_on(platform(), dir.path(), {"m.dkm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), {BANNER, "Opening files", "Version 2: Possible loss of precision"}));
    models::SkinSettings skin;
    models::set_skin_name(skin, "m.pcx");
    EXPECT_EQ(read_file(dir.file("m.md2")), convert(trace_model(2), skin).md2) << "the same bytes on every platform";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
}

TEST_P(PlatformCli, FailuresAndTheirReports) {
    struct Failure {
        const char* name;
        void (*prepare)(const ScratchDir&);
        std::vector<std::string> args;
        std::string kind;
        std::string message;  // "%d" stands for the platform's number for a negative offset
    };
    const Failure failures[] = {
        {"a bad size", [](const ScratchDir& d) { write_file(d.file("m.dkm"), trace_model(1)); }, {"m.dkm", "12x", "1"},
         "EConvertError", "'12x' is not a valid integer value."},
        {"a short file", [](const ScratchDir& d) { write_file(d.file("m.dkm"), Bytes(40, 0)); }, {"m.dkm"},
         "EInOutError", "Read beyond end of file."},
        {"a negative offset",
         [](const ScratchDir& d) {
             Bytes b = trace_model(1);
             put_i32(b, 56, -8);  // ofs_st
             write_file(d.file("m.dkm"), b);
         },
         {"m.dkm"}, "EInOutError", "I/O error %d."},
        {"a read-only output",
         [](const ScratchDir& d) {
             write_file(d.file("m.dkm"), trace_model(1));
             write_file(d.file("m.md2"), Bytes{'o', 'l', 'd'});
             chmod(d.file("m.md2").c_str(), 0444);
         },
         {"m.dkm"}, "EInOutError", "File access denied."},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        ScratchDir dir;
        f.prepare(dir);
        const Result r = run_on(platform(), dir.path(), f.args);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.out.size(), 3u) << ::testing::PrintToString(r.out);
        const std::string& first = r.out[r.out.size() - 2];
        const std::string head = "Exception " + f.kind + " in module " + platform().module + " at 0x";
        EXPECT_EQ(first.compare(0, head.size(), head), 0) << first;
        std::string message = f.message;
        const auto at = message.find("%d");
        if (at != std::string::npos) message.replace(at, 2, std::to_string(platform().negative_offset_error));
        EXPECT_EQ(r.out.back(), message + platform().line_end);
        if (exists(dir.file("m.md2"))) {
            EXPECT_NE(read_file(dir.file("m.md2")).size(), 304u) << "no conversion";
        }
    }
}

// Names with spaces and letters beyond ASCII, and the platform's own path forms: each must
// reach the same file, and the skin record gets the argument's UTF-8 bytes.
TEST_P(PlatformCli, NamesOfEveryForm) {
    const bool windows = std::string(platform().name) == "Windows";
    struct Name { std::string argument, folder, file; };
    std::vector<Name> names = {{"sub dir/mödel.dkm", "sub dir", "mödel"}};
    if (windows) {
        names.push_back({"sub dir\\mödel.dkm", "sub dir", "mödel"});
        names.push_back({"Z:mödel.dkm", "", "mödel"});  // the current folder of drive Z, which is /
    }
    for (const Name& n : names) {
        SCOPED_TRACE(n.argument);
        ScratchDir dir;
        const std::string folder = n.folder.empty() ? dir.path() : dir.file(n.folder);
        if (!n.folder.empty()) mkdir(folder.c_str(), 0755);
        write_file(folder + "/" + n.file + ".dkm", trace_model(1));
        const Result r = run_on(platform(), dir.path(), {n.argument});
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
        models::SkinSettings skin;
        models::set_skin_name(skin, models::replace_extension(n.argument, ".pcx"));
        ASSERT_TRUE(exists(folder + "/" + n.file + ".md2"));
        EXPECT_EQ(read_file(folder + "/" + n.file + ".md2"), convert(trace_model(1), skin).md2);
    }
}

std::string platform_name(const ::testing::TestParamInfo<std::size_t>& info) { return platforms()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformCli, ::testing::Range<std::size_t>(0, platforms().size()), platform_name);

}  // namespace
