// The port of a whole game through the whole program, on the file system in memory: a small
// game of archives and loose files, checked model by model against the library's own port of
// each model and skin by skin pixel by pixel; the game's order; the exit statuses; files
// dropped together; hostile archives, with everything around the output folder looked at
// afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver.h"
#include "memory_files.h"
#include "model_maker.h"
#include "port.h"
#include "port_fixtures.h"
#include "test_support.h"

namespace {

using namespace test_support;
using model_maker::ArchiveFile;
using models::ArchiveKind;

struct RunResult {
    int status = -1;
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
};

RunResult run(MemoryFiles& files, const std::vector<std::string>& arguments) {
    MemoryConsole console;
    RunResult r;
    r.status = velmora::run_velmora(arguments, console, files);
    r.lines = console.lines;
    r.warnings = console.warnings;
    return r;
}

// Every file under the folder, by its path below it, with its bytes.
std::map<std::string, Bytes> files_under(const MemoryFiles& files, const std::string& folder) {
    std::map<std::string, Bytes> found;
    for (const auto& e : files.entries)
        if (e.first.compare(0, folder.size() + 1, folder + "/") == 0 && e.second.kind == MemoryFiles::Entry::Kind::File)
            found[e.first.substr(folder.size() + 1)] = *e.second.data;
    return found;
}

// The summary without its time, which differs from run to run.
std::string untimed(const std::string& summary) { return summary.substr(0, summary.find_last_of(';')); }

bool holds(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The small game: pak0 with a compressed model, a stored one and a compressed skin; a loose
// model and a loose skin in the data folder; one skin that two models share, found by the
// name the model gives (.bmp) as the WAL the game finds.
struct SmallGame {
    Bytes frog = skinned_model(1, {"skins/Frog.bmp"});
    Bytes toad = skinned_model(2, {"skins/toad.wal"}, 1);
    Bytes key = skinned_model(3, {"skins/frog.wal"});
    Bytes frog_wal = wal_image(32, 16, 5);
    Bytes toad_wal = wal_image(64, 64, 9);

    void put(MemoryFiles& files) const {
        files.put("game/data/pak0.pak",
                  model_maker::make_archive(ArchiveKind::Daikatana, {{"models/e1/frog.dkm", frog, true},
                                                                     {"models/e1/toad.dkm", toad, false},
                                                                     {"skins/frog.wal", frog_wal, true}}));
        files.put("game/data/models/Global/Key1.DKM", key);
        files.put("game/data/skins/toad.wal", toad_wal);
    }
};

models::PortedModel ported(const Bytes& dkm, const std::string& skin, const Bytes& wal) {
    const models::Image image = models::decode_image(models::ImageFormat::Wal, wal.data(), wal.size());
    return models::port_model(dkm.data(), dkm.size(), {models::PortSkin{skin, image.width, image.height}});
}

TEST(Port, SmallGameModelByModelAndSkinsPixelByPixel) {
    const SmallGame game;
    std::vector<RunResult> runs;
    std::vector<std::map<std::string, Bytes>> outputs;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        MemoryFiles files;
        game.put(files);
        runs.push_back(run(files, {"--port", "game", "-o", "out", "-j", threads}));
        outputs.push_back(files_under(files, "out"));
        EXPECT_EQ(files.stop_cleanup(), "");  // every new file renamed or gone
    }
    const RunResult& r = runs[0];
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.warnings);
    ASSERT_EQ(r.lines.size(), 4u) << ::testing::PrintToString(r.lines);
    // In game-path order, the output's names lowered; no banner.
    EXPECT_EQ(r.lines[0].rfind("models/e1/frog.dkm -> models/e1/frog.md2: ", 0), 0u) << r.lines[0];
    EXPECT_EQ(r.lines[1].rfind("models/e1/toad.dkm -> models/e1/toad.md2: ", 0), 0u) << r.lines[1];
    EXPECT_EQ(r.lines[2].rfind("models/Global/Key1.DKM -> models/global/key1.md2: ", 0), 0u) << r.lines[2];
    EXPECT_NE(r.lines[0].find("skin skins/frog.tga 32x16"), std::string::npos) << r.lines[0];
    EXPECT_EQ(r.lines[3].rfind("3 models ported (", 0), 0u) << r.lines[3];
    EXPECT_NE(r.lines[3].find("0 failed; 2 skins written, 0 missing; "), std::string::npos) << r.lines[3];

    const std::map<std::string, Bytes>& out = outputs[0];
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(out.at("models/e1/frog.md2"), ported(game.frog, "skins/frog.tga", game.frog_wal).md2);
    EXPECT_EQ(out.at("models/e1/toad.md2"), ported(game.toad, "skins/toad.tga", game.toad_wal).md2);
    EXPECT_EQ(out.at("models/global/key1.md2"), ported(game.key, "skins/frog.tga", game.frog_wal).md2);
    for (const auto& skin :
         {std::make_pair("skins/frog.tga", &game.frog_wal), std::make_pair("skins/toad.tga", &game.toad_wal)}) {
        SCOPED_TRACE(skin.first);
        const Bytes& tga = out.at(skin.first);
        const models::Image written = models::decode_image(models::ImageFormat::Tga, tga.data(), tga.size());
        const models::Image source =
            models::decode_image(models::ImageFormat::Wal, skin.second->data(), skin.second->size());
        EXPECT_EQ(written.width, source.width);
        EXPECT_EQ(written.height, source.height);
        EXPECT_EQ(written.rgba, source.rgba);
    }

    // -j 4 gives the same files and the same lines, the time apart.
    EXPECT_EQ(outputs[1], outputs[0]);
    ASSERT_EQ(runs[1].lines.size(), r.lines.size());
    for (std::size_t i = 0; i + 1 < r.lines.size(); ++i) EXPECT_EQ(runs[1].lines[i], r.lines[i]);
    EXPECT_EQ(untimed(runs[1].lines.back()), untimed(r.lines.back()));
}

TEST(Port, SkinFormats) {
    const SmallGame game;
    {
        MemoryFiles files;
        game.put(files);
        const RunResult r = run(files, {"--port", "game", "-o", "out", "--skins", "pcx"});
        EXPECT_EQ(r.status, 0);
        const std::map<std::string, Bytes> out = files_under(files, "out");
        const Bytes& pcx = out.at("skins/frog.pcx");
        const models::Image written = models::decode_image(models::ImageFormat::Pcx, pcx.data(), pcx.size());
        const models::Image source =
            models::decode_image(models::ImageFormat::Wal, game.frog_wal.data(), game.frog_wal.size());
        EXPECT_EQ(written.indices, source.indices);
        EXPECT_EQ(written.palette, source.palette);
        EXPECT_EQ(out.at("models/e1/frog.md2"), ported(game.frog, "skins/frog.pcx", game.frog_wal).md2);
    }
    {
        MemoryFiles files;
        game.put(files);
        const RunResult r = run(files, {"--port", "game", "-o", "out", "--skins", "none"});
        EXPECT_EQ(r.status, 0);
        const std::map<std::string, Bytes> out = files_under(files, "out");
        EXPECT_EQ(out.size(), 3u);  // the models alone, each naming its skin as the default would write it
        EXPECT_EQ(out.at("models/e1/frog.md2"), ported(game.frog, "skins/frog.tga", game.frog_wal).md2);
    }
}

// A skin name of the model's own that leads out of the game folder, or carries control bytes,
// is no file the game or Quake 2 can find: it stays in the model as it was asked, lowered, but
// the run says so by name, and counts it missing.
TEST(Port, SkinNamesThatAreNoGamePaths) {
    struct Row {
        const char* skin;
        const char* recorded;
        const char* says;
    };
    for (const Row& row : {Row{"../leak/x.wal", "../leak/x.tga", "a '..' part"},
                           Row{"skins\\..\\..\\x.wal", "skins/../../x.tga", "a '..' part"},
                           Row{"\x1b]0;t\askins/ok.wal", "\x1b]0;t\askins/ok.tga", "a control byte (0x1B)"}}) {
        SCOPED_TRACE(row.recorded);
        MemoryFiles files;
        files.put("game/data/models/m.dkm", skinned_model(4, {row.skin}));
        const RunResult r = run(files, {"--port", "game", "-o", "out"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(holds(r.warnings, std::string("no path inside it (") + row.says)) << r.warnings.size();
        EXPECT_TRUE(holds(r.lines, "1 missing")) << r.lines.back();
        const Bytes md2 = files_under(files, "out").at("models/m.md2");
        const std::string recorded(row.recorded);
        EXPECT_NE(std::search(md2.begin(), md2.end(), recorded.begin(), recorded.end()), md2.end());
    }
}

// The game's own order: loose files over pak9 over pak0, names without case; and of several
// sources, the later.
TEST(Port, TheGamesOrder) {
    MemoryFiles files;
    const Bytes in_pak0 = skinned_model(10, {});
    const Bytes in_pak9 = skinned_model(11, {});
    const Bytes loose = skinned_model(12, {});
    const Bytes only_pak0 = skinned_model(13, {});
    const Bytes later_source = skinned_model(14, {});
    files.put("data/pak0.pak", model_maker::make_archive(ArchiveKind::Daikatana, {{"models/a.dkm", in_pak0, true},
                                                                                  {"models/b.dkm", in_pak0, false},
                                                                                  {"models/c.dkm", only_pak0, false}}));
    files.put("data/PAK9.PAK", model_maker::make_archive(ArchiveKind::Quake, {{"MODELS/A.DKM", in_pak9, false},
                                                                              {"Models/B.dkm", in_pak9, false}}));
    files.put("data/Models/a.DKM", loose);
    files.put("more/models/c.dkm", later_source);
    const auto port_of = [](const Bytes& dkm) { return models::port_model(dkm.data(), dkm.size(), {}).md2; };

    RunResult r = run(files, {"--port", "data", "-o", "out"});
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.warnings);
    std::map<std::string, Bytes> out = files_under(files, "out");
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out["models/a.md2"], port_of(loose));
    EXPECT_EQ(out["models/b.md2"], port_of(in_pak9));
    EXPECT_EQ(out["models/c.md2"], port_of(only_pak0));
    EXPECT_EQ(r.lines[0], "Models/a.DKM -> models/a.md2: " + r.lines[0].substr(r.lines[0].find(": ") + 2));

    r = run(files, {"--port", "data", "more", "-o", "out2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files_under(files, "out2")["models/c.md2"], port_of(later_source));
    r = run(files, {"--port", "more", "data", "-o", "out3"});
    EXPECT_EQ(files_under(files, "out3")["models/c.md2"], port_of(only_pak0));
}

// 0 when every model and skin was written, 1 when any failed (the rest written, the summary
// naming it), 2 for a command line that cannot run.
TEST(Port, ExitStatuses) {
    const SmallGame game;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* summary_part;  // in the last line of standard output; empty for none
        const char* warning_part;
    };
    const Case cases[] = {
        {"all written", {"--port", "game", "-o", "out"}, 0, "3 models ported", ""},
        {"a skin missing",
         {"--port", "game", "extra", "-o", "out"},
         1,
         "1 missing (skins/ghost.bmp)",
         "skins/ghost.bmp"},
        {"a damaged model", {"--port", "game", "damaged", "-o", "out"}, 1, "1 failed (bad.dkm)", "bad.dkm"},
        {"no output folder", {"--port", "game"}, 2, "", "-o"},
        {"an unknown option", {"--port", "game", "-o", "out", "--frobnicate"}, 2, "", "--frobnicate"},
        {"no thread", {"--port", "game", "-o", "out", "-j", "0"}, 2, "", "-j"},
        {"a skin format unknown", {"--port", "game", "-o", "out", "--skins", "bmp"}, 2, "", "--skins"},
        {"no source", {"--port", "-o", "out"}, 2, "", "source"},
        {"a source not there", {"--port", "nowhere", "-o", "out"}, 1, "", "nowhere"},
        {"list without its archive", {"--list"}, 2, "", "archive"},
        {"extract without -o", {"--extract", "game/data/pak0.pak"}, 2, "", "-o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFiles files;
        game.put(files);
        files.put("extra/ghost.dkm", skinned_model(20, {"skins/ghost.bmp"}));
        files.put("damaged/bad.dkm", Bytes(20, 7));
        const RunResult r = run(files, c.arguments);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(r.lines) << ::testing::PrintToString(r.warnings);
        if (*c.summary_part) {
            ASSERT_FALSE(r.lines.empty());
            EXPECT_NE(r.lines.back().find(c.summary_part), std::string::npos) << r.lines.back();
        } else {
            EXPECT_EQ(r.lines, std::vector<std::string>{});
        }
        if (*c.warning_part) {
            EXPECT_TRUE(holds(r.warnings, c.warning_part)) << ::testing::PrintToString(r.warnings);
        }
        if (c.status == 1 && *c.summary_part) {
            // The rest is written all the same: the model without its skin too.
            const std::map<std::string, Bytes> out = files_under(files, "out");
            EXPECT_EQ(out.count("models/e1/frog.md2"), 1u);
            if (std::string(c.name) == "a skin missing") {
                EXPECT_EQ(out.count("ghost.md2"), 1u);
                EXPECT_TRUE(holds(r.lines, "ghost.dkm -> ghost.md2: ")) << ::testing::PrintToString(r.lines);
            }
        }
    }
}

TEST(Port, ListAndExtract) {
    const SmallGame game;
    MemoryFiles files;
    game.put(files);
    RunResult r = run(files, {"--list", "game/data/pak0.pak"});
    EXPECT_EQ(r.status, 0);
    const std::string stored_size = std::to_string(game.toad.size());
    EXPECT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines.at(1), "models/e1/toad.dkm\t" + stored_size + "\t" + stored_size + "\tstored");
    EXPECT_EQ(r.lines.at(0).rfind("models/e1/frog.dkm\t" + std::to_string(game.frog.size()) + "\t", 0), 0u);
    EXPECT_NE(r.lines.at(0).find("\tcompressed"), std::string::npos);

    r = run(files, {"--extract", "game/data/pak0.pak", "-o", "x"});
    EXPECT_EQ(r.status, 0);
    const std::map<std::string, Bytes> out = files_under(files, "x");
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out.at("models/e1/frog.dkm"), game.frog);
    EXPECT_EQ(out.at("skins/frog.wal"), game.frog_wal);
}

// Files dropped together: each DKM as the one-argument command converts it, each PAK ported
// into the folder beside it of its name; a PAK alone the same; then one summary.
TEST(Port, DroppedFilesAndAPakAlone) {
    const SmallGame game;
    MemoryFiles files;
    game.put(files);
    files.put("loose/one.dkm", three_vertex_model(1));
    files.put("loose/two.DKM", three_vertex_model(2));
    // The archive alone holds one model's skin: the other's is a loose file of the game.
    RunResult r = run(files, {"loose/one.dkm", "loose/two.DKM", "game/data/pak0.pak"});
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(r.warnings);
    ASSERT_EQ(r.lines.size(), 7u) << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.lines[0], BANNER);
    EXPECT_EQ(r.lines[1], "Opening files...");
    EXPECT_EQ(r.lines[2], "Opening files");
    EXPECT_EQ(r.lines[3], "Version 2: Possible loss of precision");
    EXPECT_EQ(r.lines[4].rfind("models/e1/frog.dkm -> models/e1/frog.md2: ", 0), 0u);
    EXPECT_EQ(r.lines[6].rfind("4 models ported (", 0), 0u) << r.lines[6];
    EXPECT_NE(r.lines[6].find("0 failed; 1 skins written, 1 missing (skins/toad.wal)"), std::string::npos)
        << r.lines[6];
    EXPECT_EQ(*files.bytes_of("loose/one.md2"), convert(three_vertex_model(1), named("loose/one.pcx")).md2);
    EXPECT_EQ(*files.bytes_of("loose/two.md2"), convert(three_vertex_model(2), named("loose/two.pcx")).md2);
    EXPECT_EQ(files_under(files, "game/data/pak0").size(), 3u);  // two models and the skin they find there

    MemoryFiles alone;
    game.put(alone);
    r = run(alone, {"game/data/pak0.pak"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 4u) << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.lines[0], BANNER);
    EXPECT_EQ(files_under(alone, "game/data/pak0").count("models/e1/toad.md2"), 1u);

    // A word that is no such file leaves the single-file command as it was.
    r = run(files, {"loose/one.dkm", "128", "64"});
    EXPECT_EQ(r.lines, (std::vector<std::string>{BANNER, "Opening files..."}));
}

// Hostile archives through the program: each bad entry a line naming the archive and the
// entry, the rest ported, and nothing anywhere but under the output folder; links planted in
// the output folder never followed.
TEST(Port, HostileArchivesWriteNothingOutsideTheOutput) {
    const Bytes model = skinned_model(30, {"skins/s.wal"});
    const std::vector<std::string> hostile = {"../escape.dkm",     "/absolute.dkm",       "\\backslash.dkm",
                                              "c:/drive.dkm",      "models\\x.dkm",       "models/../../up.dkm",
                                              "con.dkm",           "models/aux.txt.dkm",  "models/nul/x.dkm",
                                              "models/dot./x.dkm", "models/blank /x.dkm", "models/\x1b[2Jx.dkm",
                                              "models//empty.dkm", "./here.dkm",          "com1.dkm"};
    std::vector<ArchiveFile> entries;
    for (const std::string& name : hostile) entries.push_back({name, model, false});
    entries.push_back({"models/good.dkm", model, true});
    entries.push_back({"models/linked/x.dkm", model, false});
    entries.push_back({"skins/s.wal", wal_image(8, 8, 1), false});
    entries.push_back({"skins/planted.wal", wal_image(8, 8, 2), false});
    entries.push_back({"models/p.dkm", skinned_model(31, {"skins/planted.wal"}), false});

    MemoryFiles files;
    files.put("game/pak0.pak", model_maker::make_archive(ArchiveKind::Daikatana, entries));
    files.put_folder("/victim", false, 0);
    files.put_link("out/models/linked", "/victim", 0);  // a folder of the output swapped for a link
    files.put_link("out/skins/planted.tga", "/victim/stolen.tga", 0);
    const std::set<std::string> before = [&] {
        std::set<std::string> names;
        for (const auto& e : files.entries) names.insert(e.first);
        return names;
    }();

    const RunResult r = run(files, {"--port", "game", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(holds(r.warnings, "Velmora: game/pak0.pak: " + name + ": "))
            << ::testing::PrintToString(r.warnings);
    }
    for (const auto& e : files.entries) {
        if (before.count(e.first) || e.first == "out") continue;
        EXPECT_EQ(e.first.compare(0, 4, "out/"), 0) << e.first << " was made outside the output folder";
    }
    EXPECT_EQ(files.entry("out/models/linked")->kind, MemoryFiles::Entry::Kind::Link);
    EXPECT_EQ(files.entry("out/skins/planted.tga")->kind, MemoryFiles::Entry::Kind::Link);
    EXPECT_EQ(files.entry("/victim/stolen.tga"), nullptr);
    const std::map<std::string, Bytes> out = files_under(files, "out");
    EXPECT_EQ(out.count("models/good.md2"), 1u);
    EXPECT_EQ(out.count("skins/s.tga"), 1u);
    EXPECT_EQ(out.count("models/p.md2"), 1u);  // the model is written; its skin is not, through the link
    EXPECT_TRUE(holds(r.warnings, "models/linked/x.dkm")) << ::testing::PrintToString(r.warnings);
    EXPECT_TRUE(holds(r.warnings, "skins/planted.wal")) << ::testing::PrintToString(r.warnings);
}

}  // namespace
