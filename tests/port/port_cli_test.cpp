// The port through the program itself on the system's own files: the same files and lines on
// one thread and on four, the report against its schema, links planted in the output folder
// never followed, and no progress line in a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
