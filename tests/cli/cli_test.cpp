// The built program, run as a user runs it: exact stdout lines, exit status, output bytes. Its
// stops and signals, and its names on terminals, have files of their own beside this one.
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
#include "velmora_runs.h"

namespace {

using namespace test_support;
using test_support::velmora;  // the run, not the interface's namespace of that name
using Lines = std::vector<std::string>;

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
                  platform::console().wait_for_line();
                  return lseek(STDIN_FILENO, 0, SEEK_CUR) == 0 ? 0 : 1;
              }),
              0)
        << "a line was taken from a file";
    EXPECT_EQ(in_child([&] {
                  int terminal = -1, user = -1;
                  if (openpty(&terminal, &user, nullptr, nullptr, nullptr) != 0) return 2;
                  if (write(terminal, "line\nmore\n", 10) != 10 || dup2(user, STDIN_FILENO) < 0) return 3;
                  platform::console().wait_for_line();
                  char c = 0;
                  return read(STDIN_FILENO, &c, 1) == 1 && c == 'm' ? 0 : 1;
              }),
              0)
        << "the line on the terminal was not the one taken";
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

}  // namespace
