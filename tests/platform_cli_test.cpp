// The command line on each platform the program is built for: the Linux program (and its
// static link, the release archives'), and where the build has them, the Windows one through
// Wine and the Linux ones for arm64 and s390x (big-endian) through qemu-user. What differs by
// platform (line ends, the module name, the systems' error numbers, path forms) is a column
// of the table; what must not differ, the bytes of every file written, is checked on each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "model_maker.h"
#include "other_platforms.h"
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
#ifdef VELMORA_STATIC_BINARY
        p.push_back({"LinuxStatic", {VELMORA_STATIC_BINARY}, "", "Velmora", 22});
#endif
#ifdef VELMORA_WINDOWS_EXE
        p.push_back({"Windows", {"wine", VELMORA_WINDOWS_EXE}, "\r", "Velmora.exe", 131});
#endif
#ifdef VELMORA_ARM64_COMMAND
        p.push_back({"LinuxArm64", {VELMORA_ARM64_COMMAND}, "", "Velmora", 22});
#endif
#ifdef VELMORA_S390X_COMMAND
        p.push_back({"LinuxS390x", {VELMORA_S390X_COMMAND}, "", "Velmora", 22});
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

// Another program holds the target open. Linux replaces it all the same; Windows refuses to
// replace a file that is open without sharing, and the old file stays. Wine says "access
// denied" (5); Windows itself says so or "sharing violation" (32), by version.
TEST_P(PlatformCli, ATargetHeldOpenByAnotherProgram) {
    const bool windows = std::string(platform().name) == "Windows";
    ScratchDir dir;
    write_file(dir.file("m.dkm"), trace_model(1));
    const Bytes old = {'o', 'l', 'd'};
    write_file(dir.file("m.md2"), old);
    int release[2], ready[2];
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = -1;
    int held = -1;
    if (windows) {
        const std::string exe = platform().command[1];
        const std::string hold = exe.substr(0, exe.find_last_of('/') + 1) + "hold_open.exe";
        holder = fork();
        if (holder == 0) {
            dup2(release[0], 0);
            dup2(ready[1], 1);
            for (int fd : {release[0], release[1], ready[0], ready[1]}) close(fd);
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            setenv("WINEDEBUG", "-all", 1);
            if (const char* prefix = std::getenv("VELMORA_WINEPREFIX")) setenv("WINEPREFIX", prefix, 1);
            execlp("wine", "wine", hold.c_str(), "m.md2", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        char word[5] = {};
        ASSERT_EQ(read(ready[0], word, 4), 4);
        ASSERT_STREQ(word, "held");
    } else {
        held = open(dir.file("m.md2").c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        close(ready[1]);
    }
    const Result r = run_on(platform(), dir.path(), {"m.dkm"});
    close(release[1]);  // the holder lets go
    if (holder > 0) waitpid(holder, nullptr, 0);
    if (held >= 0) close(held);
    close(release[0]);
    close(ready[0]);
    if (windows) {
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.out.empty());
        EXPECT_TRUE(r.out.back() == "File access denied.\r" || r.out.back() == "I/O error 32.\r") << r.out.back();
        EXPECT_EQ(read_file(dir.file("m.md2")), old);
    } else {
        EXPECT_EQ(r.status, 0);
        models::SkinSettings skin;
        models::set_skin_name(skin, "m.pcx");
        EXPECT_EQ(read_file(dir.file("m.md2")), convert(trace_model(1), skin).md2);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"})) << "no new file is left";
}

// Broken models, a sample of the hostile-input suite's: cut short, and header words at
// hostile values. Each run ends with the right file or the report, never a crash, a file
// left behind or a changed input.
TEST_P(PlatformCli, HostileInputsEndCleanly) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (std::int32_t version : {1, 2}) {
        const Bytes whole = trace_model(version);
        for (std::size_t length : {std::size_t{0}, std::size_t{79}, std::size_t{100}, whole.size() - 1})
            inputs.push_back({"v" + std::to_string(version) + " cut at " + std::to_string(length),
                              Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))});
        const std::pair<std::size_t, std::int32_t> words[] = {{36, -1}, {64, 2147483647}, {40, -2147483647 - 1},
                                                              {20, 0}, {68, 250}};
        for (const auto& [at, value] : words) {
            Bytes b = whole;
            put_i32(b, at, value);
            inputs.push_back({"v" + std::to_string(version) + " word " + std::to_string(at) + " = " +
                                  std::to_string(value), b});
        }
    }
    models::SkinSettings skin;
    models::set_skin_name(skin, "m.pcx");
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
            const std::string head = std::string("Exception E");
            EXPECT_EQ(r.out[r.out.size() - 2].compare(0, head.size(), head), 0) << r.out[r.out.size() - 2];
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
    models::SkinSettings skin;
    models::set_skin_name(skin, "model.pcx");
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
