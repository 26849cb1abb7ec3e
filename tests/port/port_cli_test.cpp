// The port through the program itself on the system's own files: the same files and lines on
// one thread and on four, the report against its schema, links planted in the output folder
// never followed, and the progress line on a terminal alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "port_fixtures.h"
#include "test_support.h"

namespace {

using namespace test_support;
using model_maker::ArchiveFile;

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file under root, by its path below it; links are listed as "-> target".
void walk(const std::string& root, const std::string& prefix, std::map<std::string, std::string>& found) {
    for (const std::string& name : ScratchDir::names_of(root + "/" + prefix)) {
        const std::string path = prefix + name;
        struct stat st {};
        ASSERT_EQ(::lstat((root + "/" + path).c_str(), &st), 0) << path;
        if (S_ISDIR(st.st_mode)) {
            walk(root, path + "/", found);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink((root + "/" + path).c_str(), target, sizeof target);
            found[path] = "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else {
            const Bytes bytes = read_bytes(root + "/" + path);
            found[path] = std::string(bytes.begin(), bytes.end());
        }
    }
}

// A game folder of two archives and loose files, with a model whose skin is missing.
void make_game(const ScratchDir& dir) {
    ASSERT_EQ(::mkdir(dir.file("game").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("game/data").c_str(), 0755), 0);
    std::vector<ArchiveFile> pak0, pak1;
    for (int i = 0; i < 12; ++i) {
        const std::string skin = "skins/s" + std::to_string(i % 5) + ".bmp";
        pak0.push_back({"models/m" + std::to_string(i) + ".dkm", skinned_model(100 + i, {skin}), i % 2 == 0});
    }
    for (int i = 0; i < 4; ++i)
        pak1.push_back(
            {"skins/s" + std::to_string(i) + ".wal", wal_image(16 << (i % 2), 16, std::uint8_t(i)), i % 2 == 1});
    pak1.push_back({"models/e1/Odd.DKM", skinned_model(200, {"skins/s0.wal"}, 1), true});
    write_bytes(dir.file("game/data/pak0.pak"), model_maker::make_archive(models::ArchiveKind::Daikatana, pak0));
    write_bytes(dir.file("game/data/pak1.pak"), model_maker::make_archive(models::ArchiveKind::Daikatana, pak1));
}

std::string untimed(const std::string& summary) { return summary.substr(0, summary.find_last_of(';')); }

TEST(PortCli, OneThreadAndFourGiveTheSameFilesAndLines) {
    ScratchDir dir;
    make_game(dir);
    std::vector<Result> runs;
    std::vector<std::map<std::string, std::string>> trees;
    for (const char* threads : {"1", "4"}) {
        const std::string out = std::string("out") + threads;
        runs.push_back(run_program(VELMORA_BINARY, dir.path(), {"--port", "game", "-o", out, "-j", threads}));
        trees.emplace_back();
        walk(dir.file(out), "", trees.back());
    }
    // The skin s4 is in no archive: the run says so and ends with 1, every model written.
    EXPECT_EQ(runs[0].status, 1) << runs[0].err;
    EXPECT_EQ(runs[1].status, 1) << runs[1].err;
    ASSERT_EQ(runs[0].out.size(), 14u);
    EXPECT_EQ(runs[0].out.front().rfind("models/e1/Odd.DKM -> models/e1/odd.md2: ", 0), 0u) << runs[0].out.front();
    EXPECT_NE(runs[0].out.back().find("13 models ported"), std::string::npos) << runs[0].out.back();
    EXPECT_NE(runs[0].out.back().find("4 skins written, 1 missing (skins/s4.bmp)"), std::string::npos)
        << runs[0].out.back();
    ASSERT_EQ(runs[1].out.size(), runs[0].out.size());
    for (std::size_t i = 0; i + 1 < runs[0].out.size(); ++i) EXPECT_EQ(runs[1].out[i], runs[0].out[i]);
    EXPECT_EQ(untimed(runs[1].out.back()), untimed(runs[0].out.back()));
    EXPECT_EQ(trees[0], trees[1]);
    EXPECT_EQ(trees[0].size(), 17u);  // 13 models, 4 skins, and no new file left behind
    // Standard error is a pipe here: no progress line, only whole lines naming what failed.
    EXPECT_EQ(runs[0].err.find('\r'), std::string::npos);
    EXPECT_NE(runs[0].err.find("skins/s4.bmp"), std::string::npos) << runs[0].err;
}

TEST(PortCli, TheReportHoldsToItsSchema) {
    ScratchDir dir;
    make_game(dir);
    const Result r = run_program(VELMORA_BINARY, dir.path(), {"--port", "game", "-o", "out", "--report", "r.json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string command = "python3 " + std::string(PROJECT_SOURCE) + "/tests/port/check_report_schema.py " +
                                PROJECT_SOURCE + "/docs/port-report.schema.json " + dir.file("r.json");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 127) GTEST_SKIP() << "python3-jsonschema is missing";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Bytes report = read_bytes(dir.file("r.json"));
    const std::string text(report.begin(), report.end());
    EXPECT_NE(text.find("\"source\": {\"archive\": \"game/data/pak0.pak\", \"entry\": \"models/m0.dkm\"}"),
              std::string::npos);
    EXPECT_NE(text.find("\"name\": \"skins/s4.bmp\", \"md2_name\": \"skins/s4.tga\", \"found\": null"),
              std::string::npos);
}

// Links that someone planted inside the output folder, for a folder of the game and for a
// skin's file, lead out of it: neither is followed, and what they lead to stays as it was.
TEST(PortCli, LinksInTheOutputAreNeverFollowed) {
    ScratchDir dir;
    make_game(dir);
    ASSERT_EQ(::mkdir(dir.file("victim").c_str(), 0755), 0);
    write_bytes(dir.file("victim/s0.tga"), {'m', 'i', 'n', 'e'});
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("out/skins").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../../victim/s0.tga", dir.file("out/skins/s0.tga").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("out/models").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../../victim", dir.file("out/models/e1").c_str()), 0);
    const Result r = run_program(VELMORA_BINARY, dir.path(), {"--port", "game", "-o", "out"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::map<std::string, std::string> victim;
    walk(dir.file("victim"), "", victim);
    EXPECT_EQ(victim, (std::map<std::string, std::string>{{"s0.tga", "mine"}}));
    std::map<std::string, std::string> out;
    walk(dir.file("out"), "", out);
    EXPECT_EQ(out["skins/s0.tga"], "-> ../../victim/s0.tga");
    EXPECT_EQ(out["models/e1"], "-> ../../victim");
    EXPECT_EQ(out.count("models/m0.md2"), 1u);
    EXPECT_NE(r.err.find("models/e1/Odd.DKM"), std::string::npos) << r.err;
    EXPECT_NE(r.out.back().find("1 failed (models/e1/Odd.DKM)"), std::string::npos) << r.out.back();
}

// A report named after a file that the port reads or writes (a slip of the keyboard) would
// lose the game's archive, or the model just written, in a run that still ends well: it is
// refused, the file stays as it was, and the run ends with 1.
TEST(PortCli, TheReportNeverReplacesASourceOrAnOutput) {
    struct Row {
        const char* report;
        const char* says;
    };
    for (const Row& row : {Row{"game/data/pak0.pak", "the source game/data/pak0.pak"},
                           Row{"out/models/m0.md2", "out/models/m0.md2, which the port wrote"}}) {
        SCOPED_TRACE(row.report);
        ScratchDir dir;
        make_game(dir);
        const Bytes archive = read_bytes(dir.file("game/data/pak0.pak"));
        const Result r =
            run_program(VELMORA_BINARY, dir.path(), {"--port", "game", "-o", "out", "--report", row.report});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(dir.file("game/data/pak0.pak")), archive);
        const Bytes model = read_bytes(dir.file("out/models/m0.md2"));
        ASSERT_GE(model.size(), 4u);
        EXPECT_EQ(std::string(model.begin(), model.begin() + 4), "IDP2");
    }
}

// A stop at any moment of a port on four threads leaves no new file in the output folder: the
// workers never take a stop, which goes to the thread that makes the files.
TEST(PortCli, AStopAtAnyMomentLeavesNoNewFile) {
    constexpr int RUNS = 40;
    ScratchDir dir;
    // Models of the game's sizes, so that the writes of the new files take most of a run.
    ASSERT_EQ(::mkdir(dir.file("game").c_str(), 0755), 0);
    for (const model_maker::GameArchive& archive : model_maker::make_game(24, 2, 7))
        write_bytes(dir.file("game/" + archive.name), archive.bytes);
    Launch launch;
    launch.dir = dir.path();
    const auto start = std::chrono::steady_clock::now();
    wait_for(start_program(VELMORA_BINARY, {"--port", "game", "-o", "timed", "-j", "4"}, launch));
    const auto life = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::mt19937 random(20261217);
    std::uniform_int_distribution<long> moment(0, life.count());
    std::vector<std::string> left;
    int stopped = 0;
    for (int run = 0; run < RUNS; ++run) {
        const std::string out = "out" + std::to_string(run);
        const int pid = start_program(VELMORA_BINARY, {"--port", "game", "-o", out, "-j", "4"}, launch);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGINT);
        const int status = wait_for(pid);
        if (status == 128 + SIGINT) ++stopped;
        std::map<std::string, std::string> tree;
        walk(dir.file(out), "", tree);
        for (const auto& file : tree)
            if (file.first.find(".velmora-") != std::string::npos) left.push_back(out + "/" + file.first);
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << left.size() << " new files left";
    EXPECT_GT(stopped, RUNS / 10) << "the stops came while the ports went on";
}

// Everything that arrives on a descriptor until its writers are gone (a terminal's master
// reads EIO then).
std::string read_all(int fd) {
    std::string text;
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(piece, static_cast<std::size_t>(n));
    }
}

// A pseudo-terminal of the test's, raw (what the program writes arrives as it is), 200 columns
// wide; terminal is -1 where it cannot be made.
void open_raw_terminal(int& master, int& terminal) {
    terminal = -1;
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int opened = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(opened, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(opened, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(opened, TCSANOW, &raw), 0);
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 24;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    terminal = opened;
}

// The progress line on a terminal (standard error on a pseudo-terminal of the test's, raw, so
// that what the program writes arrives as it is): drawn in place with a carriage return, each
// line cleared to its end, names escaped, the line taken away at the end; standard output, a
// pipe, gets its lines as they are. With standard error a pipe too, none of the progress. And
// --list on a terminal.
TEST(PortCli, TheProgressLineIsOnATerminalAlone) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("game").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("game/data").c_str(), 0755), 0);
    // A C1 control byte (CSI) in one name, which passes; an ESC in another, which is refused
    // with a line: on a terminal both would start a command of its own.
    const std::string csi_name =
        "models/a\x9b"
        "2J.dkm";
    write_bytes(dir.file("game/data/pak0.pak"),
                model_maker::make_archive(models::ArchiveKind::Daikatana,
                                          {{csi_name, skinned_model(1, {"skins/s.wal"}), true},
                                           {"models/b.dkm", skinned_model(2, {"skins/s.wal"}), false},
                                           {"models/\x1b]0;x.dkm", skinned_model(3, {"skins/s.wal"}), false},
                                           {"skins/s.wal", wal_image(16, 16, 1), false}}));
    int master = -1, terminal = -1;
    open_raw_terminal(master, terminal);
    ASSERT_GE(terminal, 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    Launch launch;
    launch.dir = dir.path();
    launch.out = out[1];
    launch.err = terminal;
    const int pid = start_program(VELMORA_BINARY, {"--port", "game", "-o", "shown", "-j", "1"}, launch);
    ::close(terminal);
    ::close(out[1]);
    const std::string err = read_all(master);  // small enough for the terminal to hold it all
    const std::string lines = read_all(out[0]);
    ::close(master);
    ::close(out[0]);
    EXPECT_EQ(wait_for(pid), 1);  // the refused entry

    EXPECT_NE(err.find("\r1/2 models/a\\2332J.dkm\033[K"), std::string::npos) << err;
    EXPECT_NE(err.find("\r2/2 models/b.dkm\033[K"), std::string::npos) << err;
    EXPECT_NE(err.find("models/\\033]0;x.dkm: a control byte"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x9b'), std::string::npos) << err;
    EXPECT_EQ(err.find("\x1b]"), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K") << err;  // taken away at the end
    EXPECT_NE(lines.find(csi_name + " -> models/a\x9b"
                                    "2j.md2: "),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find('\r'), std::string::npos) << lines;

    const Result piped = run_program(VELMORA_BINARY, dir.path(), {"--port", "game", "-o", "piped", "-j", "1"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("\033[K"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("1/2"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("models/\x1b]0;x.dkm"), std::string::npos) << piped.err;  // a pipe's lines as they are

    // The listing on a terminal: the name escaped, the tabs between the columns kept.
    open_raw_terminal(master, terminal);
    ASSERT_GE(terminal, 0);
    Launch listing;
    listing.dir = dir.path();
    listing.out = terminal;
    const int lister = start_program(VELMORA_BINARY, {"--list", "game/data/pak0.pak"}, listing);
    ::close(terminal);
    const std::string listed = read_all(master);
    ::close(master);
    EXPECT_EQ(wait_for(lister), 1);  // the refused entry
    EXPECT_NE(listed.find("models/a\\2332J.dkm\t"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\tcompressed\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\\t"), std::string::npos) << listed;
}

}  // namespace
