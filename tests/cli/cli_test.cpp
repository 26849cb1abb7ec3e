// The built program, run as a user runs it: exact stdout lines, exit status, output bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include <fstream>

#include "model_maker.h"
#include "platform_process.h"
#include "test_support.h"

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

Result velmora(const std::string& dir, const std::vector<std::string>& args, const Options& options = {}) {
    return run_program(VELMORA_BINARY, dir, args, options);
}

// Standard output is the banner and then lines; a line "REPORT <kind>" stands for the
// report's first line.
void expect_banner_and(const Lines& out, const Lines& lines) {
    ASSERT_EQ(out.size(), lines.size() + 1) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0], BANNER);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("REPORT ", 0) == 0) EXPECT_EQ(report_kind(out[i + 1]), lines[i].substr(7)) << out[i + 1];
        else EXPECT_EQ(out[i + 1], lines[i]);
    }
}

TEST(Cli, NoArgumentsShowTheUsage) {
    ScratchDir dir;
    const Result r = velmora(dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner_and_usage());
}

struct LinesCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    Lines lines;  // after the banner; a line "REPORT <kind>" stands for the report's first line
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

const LinesCase LINE_CASES[] = {
    {"two arguments", {"nothing.dkm", "128"}, 0, {"Missing skin height."}},
    {"missing input", {"nothing.dkm"}, 0, {"File not found: nothing.dkm"}},
    {"an empty argument", {""}, 0, {"File not found: "}},
    {"a directory", {"sub"}, 0, {"File not found: sub"}},
    {"a bad size", {"v1.dkm", "12x", "64"}, 1, {"REPORT EConvertError", "'12x' is not a valid integer value."}},
    {"two bad sizes", {"v1.dkm", "a", "b", "name"}, 1, {"REPORT EConvertError", "'a' is not a valid integer value."}},
    {"bad size, no input",
     {"nothing.dkm", "1", " 2 "},
     1,
     {"REPORT EConvertError", "' 2 ' is not a valid integer value."}},
    {"version 1", {"v1.dkm"}, 0, {"Opening files..."}},
    {"version 2", {"v2.dkm", "$100", "   64"}, 0, {"Opening files", "Version 2: Possible loss of precision"}},
    {"lying count",
     {"lying.dkm"},
     1,
     {"Opening files...", "REPORT EInvalidModel", "Invalid model header: num_tris is -1."}},
    {"cut short",
     {"cut.dkm"},
     1,
     {"Opening files", "Version 2: Possible loss of precision", "REPORT EInOutError", "Read beyond end of file."}},
    {"would replace the input",
     {"v1.MD2"},
     1,
     {"Opening files...", "REPORT EInvalidArgument", "The output file v1.md2 would replace the input."}},
};

class CliLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CliLines, PrintsExactlyTheseLines) {
    ScratchDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    write_file(dir.file("v1.dkm"), three_vertex_model(1));
    write_file(dir.file("v1.MD2"), three_vertex_model(1));
    write_file(dir.file("v2.dkm"), three_vertex_model(2));
    Bytes lying = three_vertex_model(1);
    set_dkm_word(lying, "num_tris", -1);
    write_file(dir.file("lying.dkm"), lying);
    const Bytes v2 = three_vertex_model(2);
    write_file(dir.file("cut.dkm"), Bytes(v2.begin(), v2.end() - 1));
    const auto before = dir.names();

    const LinesCase& c = GetParam();
    const Result r = velmora(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    expect_banner_and(r.out, c.lines);
    // The three-vertex models are exact to the byte but no Quake 2 model (their indices point nowhere): a
    // conversion may warn on standard error, and nothing else may reach it.
    for (const std::string& line : split_lines(r.err)) EXPECT_EQ(line.rfind("Velmora: warning: ", 0), 0u) << line;
    const bool converted = c.status == 0 && !c.lines.empty() &&
                           (c.lines.back().rfind("Opening", 0) == 0 || c.lines.back().rfind("Version", 0) == 0);
    if (!converted) {
        EXPECT_EQ(dir.names(), before) << "no file is created";
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, CliLines, ::testing::ValuesIn(LINE_CASES));

Bytes header_with_version(std::int32_t version) {
    Bytes header(models::DKM_HEADER_SIZE, 0);
    set_dkm_word(header, "version", version);
    return header;
}

Bytes text(const std::string& words) { return Bytes(words.begin(), words.end()); }

// Its version word is "s on" (bytes 4 to 7), 0x6e6f2073.
const char* const PROSE = "Notes on the ogre: its skin is 512 by 256, and its frames are named run1 to run8.\n";

// A file that is there but holds no model this program converts: exit status 1, standard
// output as it is at every end (the banner), and one line on standard error that a batch
// script's log shows. A file shorter than a header has no version to tell; it is the fatal
// report of the short read, as for any file cut short, and standard error says what it is.
struct NotAModelCase {
    const char* name;
    std::string file;
    Bytes (*contents)();
    std::vector<std::string> args;  // after the file's name
    Lines out;                      // after the banner, as expect_banner_and takes them
    std::string err;                // the whole of standard error
};
void PrintTo(const NotAModelCase& c, std::ostream* os) { *os << c.name; }

std::string not_a_model(const std::string& file, std::int32_t word) {
    return "Velmora: " + file + " is not a DKM model of version 1 or 2 (version word " + std::to_string(word) +
           "); nothing was written\n";
}

// The fatal report of the short read, and the plain words on standard error.
std::string too_short(const std::string& file, const std::string& size) {
    return "Velmora: " + file + " holds " + size +
           ", fewer than the 80 of a DKM model's header: it is no model, or one cut short; nothing was written\n";
}

const NotAModelCase NOT_A_MODEL_CASES[] = {
    {"version word 0", "zero.dkm", [] { return header_with_version(0); }, {}, {}, not_a_model("zero.dkm", 0)},
    {"version word -1", "minus.dkm", [] { return header_with_version(-1); }, {}, {}, not_a_model("minus.dkm", -1)},
    {"version word 3, four arguments",
     "three.dkm",
     [] { return header_with_version(3); },
     {"1", "2", "x"},
     {},
     not_a_model("three.dkm", 3)},
    {"an MD2 file",
     "ogre.md2",
     [] { return convert(three_vertex_model(1)).md2; },
     {},
     {},
     "Velmora: ogre.md2 is already a Quake 2 model (MD2); nothing was written\n"},
    {"version word 8 without the MD2 ident",
     "eight.dkm",
     [] { return header_with_version(8); },
     {},
     {},
     not_a_model("eight.dkm", 8)},
    {"a text file", "notes.txt", [] { return text(PROSE); }, {}, {}, not_a_model("notes.txt", 0x6e6f2073)},
    {"an empty file",
     "empty.dkm",
     [] { return Bytes(); },
     {},
     {"REPORT EInOutError", "Read beyond end of file."},
     too_short("empty.dkm", "0 bytes")},
    {"a text file shorter than a header",
     "short.txt",
     [] { return text("run1 run2\n"); },
     {},
     {"REPORT EInOutError", "Read beyond end of file."},
     too_short("short.txt", "10 bytes")},
    {"one byte",
     "one.dkm",
     [] { return text("x"); },
     {},
     {"REPORT EInOutError", "Read beyond end of file."},
     too_short("one.dkm", "1 byte")},
    {"79 bytes of a version-1 header",
     "cut.dkm",
     [] {
         Bytes b = header_with_version(1);
         b.pop_back();
         return b;
     },
     {},
     {"REPORT EInOutError", "Read beyond end of file."},
     too_short("cut.dkm", "79 bytes")},
};

class CliNotAModel : public ::testing::TestWithParam<NotAModelCase> {};

TEST_P(CliNotAModel, FailsWithoutWritingAnything) {
    const NotAModelCase& c = GetParam();
    ScratchDir dir;
    const Bytes contents = c.contents();
    write_file(dir.file(c.file), contents);
    std::vector<std::string> args = {c.file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = velmora(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    expect_banner_and(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.names(), std::vector<std::string>{c.file}) << "nothing is written";
    EXPECT_EQ(read_file(dir.file(c.file)), contents);
}

INSTANTIATE_TEST_SUITE_P(Files, CliNotAModel, ::testing::ValuesIn(NOT_A_MODEL_CASES));

Bytes md2_for(std::int32_t version, std::int32_t width, std::int32_t height, const std::string& skin_name,
              bool set_name = true) {
    models::SkinSettings skin;
    skin.skinWidth = width;
    skin.skinHeight = height;
    if (set_name) models::set_skin_name(skin, skin_name);
    return convert(three_vertex_model(version), skin).md2;
}

TEST(Cli, SkinSettingsByArgumentCount) {
    struct Case {
        std::vector<std::string> args;
        Bytes expected;
    };
    const Case cases[] = {
        {{"m.dkm"}, md2_for(2, 256, 256, "m.pcx")},
        {{"m.dkm", "128", "64"}, md2_for(2, 128, 64, "m.pcx")},
        {{"m.dkm", "128", "-64", "skins/Robot Skin"}, md2_for(2, 128, -64, "skins/Robot Skin")},
        {{"m.dkm", "1", "2", "x.pcx", "extra"}, md2_for(2, 256, 256, "", false)},
        {{"m.dkm", "$ffffffff", "0", std::string(100, 'k')}, md2_for(2, -1, 0, std::string(63, 'k'))},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(2));
        const Result r = velmora(dir.path(), c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("m.md2")), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(Cli, DirectoryPartStaysInTheSkinNameAndTheOutputBesideTheInput) {
    ScratchDir dir;
    mkdir(dir.file("models.old").c_str(), 0755);
    write_file(dir.file("models.old/ogre"), three_vertex_model(1));
    const Result r = velmora(dir.path(), {"models.old/ogre"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("models.old/ogre.md2")), md2_for(1, 256, 256, "models.old/ogre.pcx"));
    unlink(dir.file("models.old/ogre").c_str());
    unlink(dir.file("models.old/ogre.md2").c_str());
    rmdir(dir.file("models.old").c_str());
}

TEST(Cli, TheThreeVertexModelsComeOutByteForByte) {
    for (std::int32_t version : {1, 2}) {
        ScratchDir dir;
        write_file(dir.file("three.dkm"), three_vertex_model(version));
        ASSERT_EQ(velmora(dir.path(), {"three.dkm"}).status, 0);
        const Bytes md2 = read_file(dir.file("three.md2"));
        EXPECT_EQ(md2.size(), 304u);
        EXPECT_EQ(md2, md2_for(version, 256, 256, "three.pcx"));
        EXPECT_EQ(read_file(dir.file("three.dkm")), three_vertex_model(version)) << "the input is never changed";
    }
}

TEST(Cli, AnInterruptedRunLeavesNoHalfWrittenFile) {
    // Wherever the signal lands (before the new file exists, while it is written, after the
    // rename), what is left is the input and, at most, a complete output.
    ScratchDir dir;
    model_maker::ModelShape shape;
    shape.version = 2;
    shape.frames = 4000;
    shape.vertices = 3000;  // 60 MB: a run long enough to be caught at work
    const Bytes dkm = model_maker::make_model(shape);
    write_file(dir.file("m.dkm"), dkm);
    Bytes complete;
    for (const int delay_ms : {1, 15, 40, 80, 160}) {
        SCOPED_TRACE(delay_ms);
        Launch launch;
        launch.dir = dir.path();
        const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(pid, SIGTERM);
        const int status = wait_for(pid);
        EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
        const auto names = dir.names();
        EXPECT_TRUE(names == std::vector<std::string>{"m.dkm"} || names == (std::vector<std::string>{"m.dkm", "m.md2"}))
            << ::testing::PrintToString(names);
        if (exists(dir.file("m.md2"))) {
            if (complete.empty()) complete = convert(dkm, named("m.pcx")).md2;
            EXPECT_EQ(read_file(dir.file("m.md2")), complete);
            unlink(dir.file("m.md2").c_str());
        }
    }
}

// A stop at any moment of a run leaves at most the complete output, never the run's new
// file: the moments between the new file's making and the stop handler's knowing of it
// included, which a stop hits about once in a hundred runs of a small model where they are
// apart. A fixed number of runs, each sent SIGTERM at a random moment of its life.
TEST(Cli, AStopAtAnyMomentLeavesNoNewFile) {
    constexpr int RUNS = 1000;
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    Launch launch;
    launch.dir = dir.path();
    // A run's life here, from its start to its end, so that the stops spread over all of it.
    std::vector<std::chrono::steady_clock::duration> lives;
    for (int run = 0; run < 9; ++run) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_for(start_program(VELMORA_BINARY, {"m.dkm"}, launch)), 0);
        lives.push_back(std::chrono::steady_clock::now() - start);
    }
    std::sort(lives.begin(), lives.end());
    const auto life = std::chrono::duration_cast<std::chrono::microseconds>(lives[lives.size() / 2]).count();
    std::mt19937 random(20261217);
    std::uniform_int_distribution<long> moment(0, life + life / 4);
    int stopped = 0;
    std::vector<std::string> left;
    for (int run = 0; run < RUNS; ++run) {
        unlink(dir.file("m.md2").c_str());
        const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGTERM);
        const int status = wait_for(pid);
        ASSERT_TRUE(status == 128 + SIGTERM || status == 0) << status;
        if (status != 0) ++stopped;
        for (const std::string& name : dir.names()) {
            if (name == "m.dkm" || name == "m.md2") continue;
            left.push_back(name);
            unlink(dir.file(name).c_str());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << left.size() << " of " << RUNS << " runs left a file";
    EXPECT_GT(stopped, RUNS / 10) << "the stops came while the runs went on";
}

#ifdef VELMORA_STOP_SHIM
// A second stop that comes while the stop handler runs, once the handler has removed the new
// file and another run has taken its name, leaves that run's file alone: the handler removes
// the name once, with every stop held back. The preloaded shim stops the run at both moments.
TEST(Cli, ASecondStopInTheHandlerLeavesAnotherRunsFileAlone) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    Launch launch;
    launch.dir = dir.path();
    launch.environment = {{"LD_PRELOAD", VELMORA_STOP_SHIM},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
    const int status = wait_for(start_program(VELMORA_BINARY, {"m.dkm"}, launch));
    EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
    const std::string other = dir.file(".m.md2.velmora-0.tmp");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".m.md2.velmora-0.tmp", "m.dkm"}));
    ASSERT_TRUE(exists(other)) << "the shim made no file at the name: it was not preloaded";
    const Bytes kept = read_file(other);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "another run's new file\n");
}
#endif

#ifdef VELMORA_LOCK_SHIM
// Another process that takes the lock of the run's new file in the moment before the run
// takes it (on a file system without permissions anyone may open anyone's file) makes that
// name taken: the run goes on to the next one at once, never waiting on someone else's lock
// with its stops held back. The preloaded shim takes the first new file's lock and keeps it.
TEST(Cli, ANewFileWhoseLockIsTakenIsATakenName) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    Launch launch;
    launch.dir = dir.path();
    launch.timeout_seconds = 0;  // a stop would be held back for good: the test ends a hung run itself
    launch.environment = {{"LD_PRELOAD", VELMORA_LOCK_SHIM},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
    const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
    int status = -1;
    bool ended = false;
    for (int look = 0; look < 3000 && !(ended = has_ended(pid, status)); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        kill(pid, SIGKILL);
        wait_for(pid);
    }
    ASSERT_TRUE(ended) << "the run waited for another process's lock";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir.file("m.md2")), md2_for(1, 256, 256, "m.pcx"));
    // The name whose lock was taken stays, for a later run to remove once no one holds it.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".m.md2.velmora-0.tmp", "m.dkm", "m.md2"}));
}
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VELMORA_TEST_ADDRESS_SANITIZER
#define VELMORA_TEST_ADDRESS_SANITIZER 0
#endif

// Every signal whose default action ends the process removes the new file first, not only
// the stops that users send most: each is sent once the run's new file is there.
TEST(Cli, EverySignalThatEndsTheProcessRemovesTheNewFile) {
    ScratchDir dir;
    model_maker::ModelShape shape;
    shape.version = 2;
    shape.frames = 1000;
    shape.vertices = 3000;  // 15 MB: long enough to be caught at work
    write_file(dir.file("m.dkm"), model_maker::make_model(shape));
    const rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);  // the signals that dump a core dump none here
    std::vector<int> signals = {SIGPWR, SIGIO, SIGSTKFLT, SIGSYS, SIGTRAP, SIGILL, SIGABRT};
    // Under AddressSanitizer these faults are the sanitizer's, whose handler the program keeps.
    if (!VELMORA_TEST_ADDRESS_SANITIZER) signals.insert(signals.end(), {SIGBUS, SIGFPE, SIGSEGV});
    for (int realtime = SIGRTMIN; realtime <= SIGRTMAX; ++realtime) signals.push_back(realtime);
    Launch launch;
    launch.dir = dir.path();
    std::vector<std::string> left;
    for (const int stop : signals) {
        SCOPED_TRACE(strsignal(stop));
        unlink(dir.file("m.md2").c_str());
        const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
        bool made = false;
        for (int look = 0; look < 20000 && !made && still_running(pid); ++look) {
            for (const std::string& name : dir.names()) made = made || name.find(".velmora-") != std::string::npos;
            if (!made) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        kill(pid, stop);
        const int status = wait_for(pid);
        EXPECT_TRUE(made) << "the run ended before its new file was seen";
        EXPECT_EQ(status, 128 + stop);
        for (const std::string& name : dir.names()) {
            if (name == "m.dkm" || name == "m.md2") continue;
            left.push_back(std::string(strsignal(stop)) + ": " + name);
            unlink(dir.file(name).c_str());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << left.size() << " of " << signals.size() << " signals left the file";
}

// An input with holes (a sparse file) gives an output with holes where the output's bytes
// are zero: a model's frames of zeros that take no disk in the input take none in the
// output either, whether the run copies them itself or the kernel does.
TEST(Cli, ASparseInputsHolesStayHoles) {
    for (const bool copy_aligned : {false, true}) {
        SCOPED_TRACE(copy_aligned ? "frames where the kernel copies them" : "frames copied by the run");
        ScratchDir dir;
        model_maker::ModelShape shape;
        shape.version = 1;
        shape.frames = 1024;
        shape.vertices = 4000;  // 16 MiB of frames
        shape.copy_aligned = copy_aligned;
        Bytes dkm = model_maker::make_model(shape);
        const models::DkmHeader header = models::load_dkm_header(dkm.data());
        const std::int64_t frames = std::int64_t{header.num_frames} * header.framesize;
        std::fill(dkm.begin() + header.ofs_frames, dkm.begin() + header.ofs_frames + frames, 0);
        write_file(dir.file("m.dkm"), dkm);
        {
            const int fd = open(dir.file("m.dkm").c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            const off_t start = (header.ofs_frames + 4095) / 4096 * 4096;
            const off_t end = (header.ofs_frames + frames) / 4096 * 4096;
            const int punched = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, start, end - start);
            close(fd);
            if (punched != 0) GTEST_SKIP() << "no holes on this file system: " << std::strerror(errno);
        }
        const auto on_disk = [&](const char* name) {
            struct stat st {};
            stat(dir.file(name).c_str(), &st);
            return static_cast<off_t>(st.st_blocks) * 512;
        };
        const off_t input_disk = on_disk("m.dkm");
        ASSERT_LT(input_disk, frames / 16) << "the input has its holes";
        ASSERT_EQ(velmora(dir.path(), {"m.dkm"}).status, 0);
        EXPECT_EQ(read_file(dir.file("m.md2")), convert(dkm, named("m.pcx")).md2);
        EXPECT_LE(on_disk("m.md2"), input_disk + (256 << 10)) << "on disk, of an output of " << frames << " bytes";
    }
}

// The waits read standard input only when it is a terminal: from a pipe or a file, the line
// they would take is someone else's (the next name of a `while read` loop).
TEST(Cli, TheWaitsReadOnlyATerminal) {
    ScratchDir dir;
    write_file(dir.file("names"), Bytes{'n', 'e', 'x', 't', '\n'});
    EXPECT_EQ(in_child([&] {
                  const int fd = open(dir.file("names").c_str(), O_RDONLY);
                  if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) return 2;
                  files::platform_console().wait_for_line();
                  return lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 ? 0 : 1;
              }),
              0)
        << "a line was taken from a file";
    EXPECT_EQ(in_child([&] {
                  int terminal = -1, user = -1;
                  if (openpty(&terminal, &user, nullptr, nullptr, nullptr) != 0) return 2;
                  if (write(terminal, "line\nmore\n", 10) != 10 || dup2(user, STDIN_FILENO) < 0) return 3;
                  files::platform_console().wait_for_line();
                  char c = 0;
                  return read(STDIN_FILENO, &c, 1) == 1 && c == 'm' ? 0 : 1;
              }),
              0)
        << "the line on the terminal was not the one taken";
}

// A stop that the caller chose to ignore when it started the program (nohup, a background
// job of a script) stays ignored: the run goes on to its end. One not ignored still stops it.
TEST(Cli, AStopIgnoredAtTheStartStaysIgnored) {
    ScratchDir dir;
    model_maker::ModelShape shape;
    shape.version = 1;
    shape.frames = 1000;
    shape.vertices = 3000;  // 12 MB: long enough to be caught at work
    const Bytes dkm = model_maker::make_model(shape);
    write_file(dir.file("m.dkm"), dkm);
    const models::SkinSettings skin = named("m.pcx");
    const Bytes complete = convert(dkm, skin).md2;
    for (const int stop : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(stop));
        unlink(dir.file("m.md2").c_str());
        Launch launch;
        launch.dir = dir.path();
        launch.ignored_signal = stop;  // as nohup or a shell's background job sets it, for the exec
        const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);  // the program runs now
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, stop);
        EXPECT_EQ(wait_for(pid), 0) << "stopped by the signal";
        EXPECT_EQ(read_file(dir.file("m.md2")), complete);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
    }
}

// Under a file-size limit (ulimit -f) the write that passes it fails with EFBIG instead of
// killing the run by SIGXFSZ: the run reports it, leaves no new file behind, and says on
// standard error that the limit was reached, since the report's "Disk full" is the table's row.
TEST(Cli, AFileSizeLimitIsAReportedFailure) {
    const struct {
        unsigned long limit;
        const char* shown;
    } limits[] = {{256 << 10, "256 KiB"}, {1 << 20, "1 MiB"}, {300001, "300001 bytes"}};
    for (const std::int32_t version : {1, 2}) {
        for (const auto& limit : limits) {
            SCOPED_TRACE(std::to_string(version) + ", " + limit.shown);
            ScratchDir dir;
            model_maker::ModelShape shape;
            shape.version = version;
            shape.frames = 100;
            shape.vertices = 3000;  // about 1.2 MB
            write_file(dir.file("m.dkm"), model_maker::make_model(shape));
            write_file(dir.file("m.md2"), Bytes{'o', 'l', 'd'});
            Options options;
            options.file_size = limit.limit;
            const Result r = velmora(dir.path(), {"m.dkm"}, options);
            EXPECT_EQ(r.status, 1) << "not killed by SIGXFSZ";
            ASSERT_GE(r.out.size(), 2u);
            EXPECT_EQ(report_kind(r.out[r.out.size() - 2]), "EInOutError") << r.out[r.out.size() - 2];
            EXPECT_EQ(r.out.back(), "Disk full.");
            EXPECT_EQ(r.err, "Velmora: the file-size limit (ulimit -f) of " + std::string(limit.shown) +
                                 " was reached, not the end of the disk: raise the limit (ulimit -f unlimited) and "
                                 "convert again\n");
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
            EXPECT_EQ(read_file(dir.file("m.md2")), (Bytes{'o', 'l', 'd'}));
        }
    }
}

// A name in a folder that the caller may not search cannot be looked at: that is no proof
// that nothing is there, so it is a failure, not "File not found".
TEST(Cli, AnInputThatCannotBeLookedAtIsNoMissingFile) {
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    mkdir(dir.file("locked").c_str(), 0700);
    write_file(dir.file("locked/m.dkm"), three_vertex_model(1));
    Result r;
    const bool ran = as_user(4321, 4321, [&] {
        r = velmora(dir.path(), {"locked/m.dkm"});
        return r.status == 1 && r.out.size() == 3 && report_kind(r.out[1]) == "EInOutError" &&
               r.out[2] == "File access denied.";
    });
    if (!running_as_root()) GTEST_SKIP() << "needs root, to act as another user (CI runs as root)";
    EXPECT_TRUE(ran) << "the run as another user did not end with the report";
}

// Every refusal of access keeps the report's "File access denied." on standard output, and
// tells on standard error which file it was and why, as cp does.
struct RefusalCase {
    const char* name;
    bool as_other_user;                // run as a user with no account (needs root)
    bool (*lay_out)(ScratchDir& dir);  // around m.dkm, a version-1 model of root's
    const char* input;
    const char* told;  // on standard error
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase REFUSAL_CASES[] = {
    {"a read-only older output", false,
     [](ScratchDir& dir) {
         write_file(dir.file("m.md2"), Bytes{'o', 'l', 'd'});
         return chmod(dir.file("m.md2").c_str(), 0444) == 0;
     },
     "m.dkm", "Velmora: cannot replace m.md2: it is read-only"},
    {"an older output that is a folder", false,
     [](ScratchDir& dir) { return mkdir(dir.file("m.md2").c_str(), 0755) == 0; }, "m.dkm",
     "Velmora: cannot replace m.md2: it is a folder"},
    {"a folder that may not be written", true,
     [](ScratchDir& dir) {
         return mkdir(dir.file("kept").c_str(), 0755) == 0 &&
                rename(dir.file("m.dkm").c_str(), dir.file("kept/m.dkm").c_str()) == 0;
     },
     "kept/m.dkm", "Velmora: cannot make a new file in kept/: you may not write in that folder"},
    {"an input that may not be read", true, [](ScratchDir& dir) { return chmod(dir.file("m.dkm").c_str(), 0600) == 0; },
     "m.dkm", "Velmora: cannot read m.dkm: you may not read it"},
    {"another user's older output in a sticky folder", false,
     [](ScratchDir& dir) {
         write_file(dir.file("m.md2"), Bytes{'o', 'l', 'd'});
         return chmod(dir.path().c_str(), 01777) == 0 && chmod(dir.file("m.md2").c_str(), 0666) == 0 &&
                chown(dir.file("m.md2").c_str(), 4321, 4321) == 0;
     },
     "m.dkm", "Velmora: cannot replace m.md2: it belongs to another user, in a folder that others may write"},
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, TellWhichFileAndWhyOnStandardError) {
    const RefusalCase& c = GetParam();
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to act as another user or to give a file away (CI runs as root)";
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    ASSERT_TRUE(c.lay_out(dir)) << std::strerror(errno);
    const auto told = [&](const Result& r) {
        return r.status == 1 && r.out.size() >= 3 && r.out[r.out.size() - 2].rfind("Exception EInOutError ", 0) == 0 &&
               r.out.back() == "File access denied." && r.err == std::string(c.told) + "\n";
    };
    if (c.as_other_user) {
        EXPECT_TRUE(as_user(4321, 4321, [&] { return told(velmora(dir.path(), {c.input})); }))
            << "the run as another user did not end with the report and " << c.told;
    } else {
        const Result r = velmora(dir.path(), {c.input});
        EXPECT_TRUE(told(r)) << ::testing::PrintToString(r.out) << "\n" << r.err;
    }
}

std::string refusal_name(const ::testing::TestParamInfo<RefusalCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != 0; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EachCause, Refusals, ::testing::ValuesIn(REFUSAL_CASES), refusal_name);

TEST(Cli, TheReportAddressIsTheSameOnEveryRun) {
    ScratchDir dir;
    const Result a = velmora(dir.path(), {"m.dkm", "bad", "1"});
    const Result b = velmora(dir.path(), {"m.dkm", "bad", "1"});
    ASSERT_EQ(a.out.size(), 3u);
    EXPECT_EQ(a.out, b.out);
    // and it tells raise sites apart
    write_file(dir.file("short.dkm"), Bytes(10, 0));
    const Result other = velmora(dir.path(), {"short.dkm"});
    ASSERT_EQ(other.out.size(), 3u);
    EXPECT_NE(other.out[1].substr(other.out[1].find(" at ")), a.out[1].substr(a.out[1].find(" at ")));
}

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_UNDER_ASAN 1
#endif
#endif

// The run's two buffers are its only memory that grows past start-up: with too little
// address space for them it ends with the report, and leaves nothing behind.
TEST(Cli, TooLittleMemoryForTheBuffersGivesTheOutOfMemoryReport) {
#ifdef VELMORA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    bool reported = false;
    bool converted = false;
    for (unsigned long limit = 2u << 20; limit < (64u << 20) && !converted; limit += 32u << 10) {
        const Result r = velmora(dir.path(), {"m.dkm"}, Options::with_limit(limit));
        if (r.out.empty()) continue;  // the program itself could not be loaded into so little
        SCOPED_TRACE(limit);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
        if (r.status == 0) {
            converted = true;
            EXPECT_EQ(read_file(dir.file("m.md2")), md2_for(1, 256, 256, "m.pcx"));
        } else {
            EXPECT_EQ(r.out.back(), "Out of memory.");
            EXPECT_EQ(report_kind(r.out[r.out.size() - 2]), "EOutOfMemory") << r.out[r.out.size() - 2];
            reported = reported || (r.out.size() == 4 && r.out[1] == "Opening files...");
            EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
        }
    }
    EXPECT_TRUE(reported) << "no limit left the run without memory for its buffers";
    EXPECT_TRUE(converted);
#endif
}

// FNV-1a over a file read in pieces: the test holds neither file whole.
[[maybe_unused]] std::uint64_t digest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    std::uint64_t h = 1469598103934665603ull;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            h = (h ^ static_cast<std::uint8_t>(piece[std::size_t(i)])) * 1099511628211ull;
    }
    return h;
}

// Memory does not grow with the model: 256 MiB converts within 64 MiB of address space,
// to the same bytes as without the limit.
TEST(Cli, ALargeModelConvertsInBoundedMemory) {
#ifdef VELMORA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
    ScratchDir dir;
    model_maker::ModelShape shape = model_maker::real_proportions(2, 256);
    ++shape.frames;  // a few bytes past 256 MiB
    {
        const Bytes dkm = model_maker::make_model(shape);
        ASSERT_GE(dkm.size(), 256u << 20);
        write_file(dir.file("m.dkm"), dkm);
    }
    ASSERT_EQ(velmora(dir.path(), {"m.dkm"}).status, 0);
    const std::uint64_t unlimited = digest(dir.file("m.md2"));
    unlink(dir.file("m.md2").c_str());
    const Result r = velmora(dir.path(), {"m.dkm"}, Options::with_limit(64u << 20));
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
    EXPECT_EQ(digest(dir.file("m.md2")), unlimited);
#endif
}

// Inputs that cannot be read at positions end at once with a report of their own; a
// named pipe used to wait for a writer for ever.
TEST(Cli, AnInputThatIsNotARegularFileIsRefusedAtOnce) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.dkm").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.dkm").c_str()), 0);
    for (const char* name : {"pipe.dkm", "zero.dkm"}) {
        Options options;
        options.timeout_seconds = 10;
        const Result r = velmora(dir.path(), {name}, options);
        EXPECT_EQ(r.status, 1) << name;
        ASSERT_EQ(r.out.size(), 3u) << ::testing::PrintToString(r.out);
        EXPECT_EQ(report_kind(r.out[1]), "EInvalidArgument") << r.out[1];
        EXPECT_EQ(r.out[2], std::string("The input ") + name + " is not a regular file.");
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"pipe.dkm", "zero.dkm"}));
}

// A console write fails with the system's reason: a closed pipe is I/O error 32 (EPIPE),
// a full device the table's "Disk full". The report then goes to standard error.
TEST(Cli, AFailedConsoleWriteReportsTheSystemsReason) {
    struct Console {
        const char* name;
        bool full, closed;
        const char* message;
    };
    for (const Console& c : {Console{"a full device", true, false, "Disk full."},
                             Console{"a closed pipe", false, true, "I/O error 32."}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        Options options;
        options.stdout_to_dev_full = c.full;
        options.stdout_to_closed_pipe = c.closed;
        const Result r = velmora(dir.path(), {"m.dkm"}, options);
        EXPECT_EQ(r.status, 1) << "not ended by SIGPIPE";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    }
}

// The program with its standard output and standard error each on a pseudo-terminal or on a
// pipe, as asked; what each received, whole (a terminal's line ends as the program wrote them).
struct Streams {
    int status = -1;
    std::string out, err;
};
Streams run_on_terminals(const std::string& dir, const std::vector<std::string>& args, bool out_terminal,
                         bool err_terminal) {
    int reader[2], writer[2];
    for (int i = 0; i < 2; ++i) {
        const bool terminal = i == 0 ? out_terminal : err_terminal;
        int ends[2];
        if (terminal) {
            termios raw{};
            cfmakeraw(&raw);  // no line ends turned into CR LF: the bytes as written
            if (openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
        } else if (pipe(ends) != 0) {
            throw std::runtime_error("pipe");
        }
        reader[i] = ends[0];
        writer[i] = ends[1];
    }
    Launch launch;
    launch.dir = dir;
    launch.out = writer[0];
    launch.err = writer[1];
    const int pid = start_program(VELMORA_BINARY, args, launch);
    close(writer[0]);
    close(writer[1]);
    Streams s;
    std::string* text[2] = {&s.out, &s.err};
    pollfd fds[2] = {{reader[0], POLLIN, 0}, {reader[1], POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {  // a terminal whose other end is closed reads as an error (EIO)
                close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                text[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    s.status = wait_for(pid);
    return s;
}

struct ControlCase {
    const char* name;
    void (*prepare)(const ScratchDir&);
    std::vector<std::string> args;
    bool on_error;      // the line goes to standard error
    std::string line;   // as a pipe gets it, byte for byte
    std::string shown;  // as a terminal gets it
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

const std::string ABSOLUTE_SKIN_WARNING =
    ": absolute, but Quake 2 looks skins up inside its game folder (convert from the game folder with a relative "
    "path, such as models/ogre/tris.dkm, or give the skin name)";

const ControlCase CONTROL_CASES[] = {
    {"a missing input",
     [](const ScratchDir&) {},
     {"a\033]0;owned\007b\nc\177.dkm"},
     false,
     "File not found: a\033]0;owned\007b\nc\177.dkm",
     "File not found: a\\033]0;owned\\ab\\nc\\177.dkm"},
    // CSI as the C1 control U+009B and as the byte 0x9B alone, which some terminals take
    // for ESC [; a character beyond ASCII whose UTF-8 holds a byte of that range stays.
    {"C1 controls in a missing input",
     [](const ScratchDir&) {},
     {"a\xc2\x9b"
      "2Jb\x9b"
      "2Jc\xf0\x9f\x98\x80.dkm"},
     false,
     "File not found: a\xc2\x9b"
     "2Jb\x9b"
     "2Jc\xf0\x9f\x98\x80.dkm",
     "File not found: a\\302\\2332Jb\\2332Jc\xf0\x9f\x98\x80.dkm"},
    {"a pipe as the input, in the report",
     [](const ScratchDir& d) { ASSERT_EQ(mkfifo(d.file("p\033[2Jq.dkm").c_str(), 0644), 0); },
     {"p\033[2Jq.dkm"},
     false,
     "The input p\033[2Jq.dkm is not a regular file.",
     "The input p\\033[2Jq.dkm is not a regular file."},
    {"a warning for the skin name",
     [](const ScratchDir& d) { write_file(d.file("m.dkm"), three_vertex_model(1)); },
     {"m.dkm", "1", "1", "/\033[31mred\tskin.pcx"},
     true,
     "Velmora: warning: m.md2: skin name /\033[31mred\tskin.pcx" + ABSOLUTE_SKIN_WARNING,
     "Velmora: warning: m.md2: skin name /\\033[31mred\\tskin.pcx" + ABSOLUTE_SKIN_WARNING},
};

class ControlBytes : public ::testing::TestWithParam<ControlCase> {};

// A name can hold ESC, BEL or a line end, which on a terminal move the cursor, retitle the
// window or fake a line: a terminal gets them escaped as ls -b shows them. A pipe, read by
// scripts, gets every byte as it is.
TEST_P(ControlBytes, EscapedOnATerminalAsTheyAreOnAPipe) {
    const ControlCase& c = GetParam();
    ScratchDir dir;
    c.prepare(dir);
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        const Streams s = run_on_terminals(dir.path(), c.args, terminal && !c.on_error, terminal && c.on_error);
        const std::string& text = c.on_error ? s.err : s.out;
        const std::string expected = (terminal ? c.shown : c.line) + "\n";
        EXPECT_NE(text.find(expected), std::string::npos) << ::testing::PrintToString(text);
        EXPECT_EQ((c.on_error ? s.out : s.err).find('\033'), std::string::npos) << "the other stream";
        EXPECT_EQ(s.out.compare(0, BANNER.size() + 1, BANNER + "\n"), 0) << "the banner, whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ControlBytes, ::testing::ValuesIn(CONTROL_CASES));

}  // namespace
