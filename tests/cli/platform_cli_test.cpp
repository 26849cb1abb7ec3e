// The command line on each platform the program is built for: the Linux program (and its
// static link, the release archives'), and where the build has them, the Windows one through
// Wine and the Linux ones for arm64 and s390x (big-endian) through qemu-user. What differs by
// platform (line ends, the module name, the systems' error numbers, path forms) is a column
// of the table; what must not differ, the bytes of every file written, is checked on each.
// This file has the table's first rows and instantiates it; the rows of names and of consoles
// are in platform_cli_names_test.cpp and platform_cli_console_test.cpp.
#include "platform_cli.h"

namespace {

using namespace test_support;
using namespace platform_cli;

TEST_P(PlatformCli, UsageAndConversionLines) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    Result r = run_on(platform(), dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), banner_and_usage()));
    r = run_on(platform(), dir.path(), {"m.dkm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), {BANNER, "Opening files", "Version 2: Possible loss of precision"}));
    const models::SkinSettings skin = named("m.pcx");
    EXPECT_EQ(read_file(dir.file("m.md2")), convert(three_vertex_model(2), skin).md2)
        << "the same bytes on every platform";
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
        {"a bad size",
         [](const ScratchDir& d) { write_file(d.file("m.dkm"), three_vertex_model(1)); },
         {"m.dkm", "12x", "1"},
         "EConvertError",
         "'12x' is not a valid integer value."},
        {"a short file",
         [](const ScratchDir& d) { write_file(d.file("m.dkm"), Bytes(40, 0)); },
         {"m.dkm"},
         "EInOutError",
         "Read beyond end of file."},
        {"a negative offset",
         [](const ScratchDir& d) {
             Bytes b = three_vertex_model(1);
             set_dkm_word(b, "ofs_st", -8);
             write_file(d.file("m.dkm"), b);
         },
         {"m.dkm"},
         "EInOutError",
         "I/O error %d."},
        {"a read-only output",
         [](const ScratchDir& d) {
             write_file(d.file("m.dkm"), three_vertex_model(1));
             write_file(d.file("m.md2"), Bytes{'o', 'l', 'd'});
             chmod(d.file("m.md2").c_str(), 0444);
         },
         {"m.dkm"},
         "EInOutError",
         "File access denied."},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        ScratchDir dir;
        f.prepare(dir);
        const Result r = run_on(platform(), dir.path(), f.args);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.out.size(), 3u) << ::testing::PrintToString(r.out);
        const std::string& first = r.out[r.out.size() - 2];
        EXPECT_EQ(report_kind(first, platform().module), f.kind) << first;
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
    struct Name {
        std::string argument, folder, file;
    };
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
        write_file(folder + "/" + n.file + ".dkm", three_vertex_model(1));
        const Result r = run_on(platform(), dir.path(), {n.argument});
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
        const models::SkinSettings skin = named(models::replace_extension(n.argument, ".pcx"));
        ASSERT_TRUE(exists(folder + "/" + n.file + ".md2"));
        EXPECT_EQ(read_file(folder + "/" + n.file + ".md2"), convert(three_vertex_model(1), skin).md2);
    }
}

// Another program holds the target or the input open. Linux converts all the same; Windows
// refuses to replace a file so held, with every sharing too (a file open under any handle
// cannot be renamed over), or to read one held without sharing, and the old file stays; an
// input held with sharing converts. Windows says "access denied" (5) or "sharing violation"
// (32) by version and call; both are "File access denied.", as Linux's "text file busy" is.
TEST_P(PlatformCli, AFileHeldOpenByAnotherProgram) {
    const struct {
        const char* held_name;
        bool shared;
        bool refused_on_windows;
    } rows[] = {{"m.md2", false, true}, {"m.dkm", false, true}, {"m.md2", true, true}, {"m.dkm", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.held_name) + (row.shared ? ", shared" : ", not shared"));
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        const Bytes old = {'o', 'l', 'd'};
        write_file(dir.file("m.md2"), old);
        Result r;
        if (is_windows(platform())) {
            std::vector<std::string> words = {windows_helper(platform(), "hold_open"), row.held_name};
            if (row.shared) words.push_back("shared");
            Companion holder(dir.path(), words);
            ASSERT_EQ(holder.first_line(), "held");
            r = run_on(platform(), dir.path(), {"m.dkm"});
        } else {
            const int held = open(dir.file(row.held_name).c_str(), O_RDONLY);
            ASSERT_GE(held, 0);
            r = run_on(platform(), dir.path(), {"m.dkm"});
            close(held);
        }
        if (is_windows(platform()) && row.refused_on_windows) {
            EXPECT_EQ(r.status, 1);
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), "File access denied.\r");
            const std::string refused = std::string(row.held_name) == "m.md2" ? "replace m.md2" : "read m.dkm";
            EXPECT_NE(r.err.find("Velmora: cannot " + refused + ": another program has it open"), std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(dir.file("m.md2")), old);
        } else {
            EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
            const models::SkinSettings skin = named("m.pcx");
            EXPECT_EQ(read_file(dir.file("m.md2")), convert(three_vertex_model(1), skin).md2);
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"})) << "no new file is left";
    }
}

// Broken models, a sample of the hostile-input suite's: cut short, and header words at
// hostile values. Each run ends with the right file or the report, never a crash, a file
// left behind or a changed input.
TEST_P(PlatformCli, HostileInputsEndCleanly) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (std::int32_t version : {1, 2}) {
        const Bytes whole = three_vertex_model(version);
        for (std::size_t length : {std::size_t{0}, std::size_t{79}, std::size_t{100}, whole.size() - 1})
            inputs.push_back({"v" + std::to_string(version) + " cut at " + std::to_string(length),
                              Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))});
        const std::pair<std::size_t, std::int32_t> words[] = {
            {36, -1}, {64, 2147483647}, {40, -2147483647 - 1}, {20, 0}, {68, 250}};
        for (const auto& [at, value] : words) {
            Bytes b = whole;
            put_i32(b, at, value);
            inputs.push_back(
                {"v" + std::to_string(version) + " word " + std::to_string(at) + " = " + std::to_string(value), b});
        }
    }
    const models::SkinSettings skin = named("m.pcx");
    for (const auto& [what, dkm] : inputs) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), dkm);
        const Result r = run_on(platform(), dir.path(), {"m.dkm"});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
        EXPECT_EQ(read_file(dir.file("m.dkm")), dkm);
        Bytes expected;
        try {
            expected = convert(dkm, skin).md2;
        } catch (const models::Error&) {
            expected.clear();
        }
        if (r.status == 1) {
            ASSERT_GE(r.out.size(), 2u);
            EXPECT_NE(report_kind(r.out[r.out.size() - 2], platform().module), "") << r.out[r.out.size() - 2];
            EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
        } else if (!expected.empty()) {
            EXPECT_EQ(read_file(dir.file("m.md2")), expected);
        } else {
            EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
        }
    }
}

// The reader tests' models and the example: the same bytes as the in-memory conversion,
// which the reader tests load in assimp and in a real engine.
TEST_P(PlatformCli, TheReaderModelsComeOutByteForByte) {
    std::vector<Bytes> models_in = {read_file(EXAMPLE_MODEL)};
    for (std::int32_t version : {1, 2}) {
        model_maker::ModelShape shape;
        shape.version = version;
        shape.frames = 20;
        shape.vertices = 300;
        shape.triangles = 600;
        shape.texcoords = 300;
        shape.commands = 30;
        shape.command_vertices = 40;
        shape.frame_padding = version == 1 ? 3 : 11;
        shape.shuffled = true;
        models_in.push_back(model_maker::make_model(shape));
    }
    const models::SkinSettings skin = named("model.pcx");
    for (const Bytes& dkm : models_in) {
        ScratchDir dir;
        write_file(dir.file("model.dkm"), dkm);
        const Result r = run_on(platform(), dir.path(), {"model.dkm"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("model.md2")), convert(dkm, skin).md2);
    }
}

std::string platform_name(const ::testing::TestParamInfo<std::size_t>& info) { return platforms()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformCli, ::testing::Range<std::size_t>(0, platforms().size()), platform_name);

}  // namespace
