// The port through the program itself on the system's own files: the same files and lines on
// one thread and on four, the report against its schema, links planted in the output folder
// never followed, and no progress line in a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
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
    const std::string command = "python3 " + std::string(PROJECT_SOURCE) + "/tests/check_report_schema.py " +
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

}  // namespace
