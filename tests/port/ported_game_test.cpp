// The game-level port in memory, as the page runs it with no file system: which file wins,
// how a folder of the game is read, and what a port of two archives records and writes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model_maker.h"
#include "ported_game.h"

namespace {

using Listed = std::vector<std::pair<std::string, bool>>;

// Each case hands two functions a listing of (name, is-folder) pairs and checks the data folder
// they pick and the archives in the order they load, with no disk involved.
TEST(PortedGame, AFolderIsReadAsTheGameReadsIt) {
    struct Case {
        const char* name;
        Listed listed;
        std::string data;
        std::vector<std::string> archives;
    };
    // In the third case pak10.pak and pakx.pak are dropped, and the rest come out as 0, 1, 9
    // whatever the case of their letters, so PAK9.PAK loads last. In the second case the empty
    // data name means the listed folder is itself the data folder, because archives sit in it,
    // even though a "data" folder is also listed.
    const Case cases[] = {
        {"a game folder: its data folder, in any case", {{"Data", true}, {"readme.txt", false}}, "Data", {}},
        {"archives of its own make it a data folder", {{"data", true}, {"pak0.pak", false}}, "", {"pak0.pak"}},
        {"pak0 first, so that pak9 wins; no other name is an archive",
         {{"PAK9.PAK", false}, {"pak10.pak", false}, {"pak1.pak", false}, {"pak0.pak", false}, {"pakx.pak", false}},
         "",
         {"pak0.pak", "pak1.pak", "PAK9.PAK"}},
        {"a folder named as an archive is none", {{"pak3.pak", true}}, "", {}},
    };
    for (const Case& c : cases) {
        // The case name is streamed into each expectation, so a failure says which case broke.
        EXPECT_EQ(models::data_folder_of(c.listed), c.data) << c.name;
        EXPECT_EQ(models::archives_in_order(c.listed), c.archives) << c.name;
    }
}

// Two archives in memory, the later holding a model of the same path in another case and a
// name that climbs out of the mod folder.
struct MemoryGame {
    // Archive bytes are kept in the order add was called; read() finds them by the archive number
    // each GameFile carries.
    std::vector<std::vector<std::uint8_t>> archives;
    // Holds the files of every added archive. The later archive's entry wins over an earlier one
    // of the same path in another case, as the test below expects.
    models::GameFiles game;

    // Builds the archive, keeps its bytes, and registers its parsed directory under name.
    // read_archive is given the total size and a callback that copies size bytes starting at
    // offset at.
    void add(const std::string& name, const std::vector<model_maker::ArchiveFile>& files) {
        archives.push_back(model_maker::make_archive(models::ArchiveKind::Daikatana, files));
        const std::vector<std::uint8_t>& bytes = archives.back();
        game.add_archive(name, models::read_archive(static_cast<std::int64_t>(bytes.size()),
                                                    [&](std::int64_t at, std::uint8_t* into, std::size_t size) {
                                                        // A read past the archive's end fails the test
                                                        // instead of copying out of range.
                                                        ASSERT_LE(at + static_cast<std::int64_t>(size),
                                                                  static_cast<std::int64_t>(bytes.size()));
                                                        std::copy_n(bytes.begin() + at, size, into);
                                                    }));
    }
    // Decodes one entry: picks the archive by file.archive and hands decode_entry the entry's
    // stored bytes from its filepos. at() throws for an archive number that was never added.
    std::vector<std::uint8_t> read(const models::GameFile& file) const {
        const std::vector<std::uint8_t>& bytes = archives.at(static_cast<std::size_t>(file.archive));
        return models::decode_entry(file.entry, bytes.data() + file.entry.filepos,
                                    static_cast<std::size_t>(file.entry.stored_size()));
    }
};

TEST(PortedGame, TwoArchivesPortedInMemory) {
    model_maker::ModelShape shape = model_maker::game_model(3);
    shape.skins = {"skins/Frog.bmp"};
    const std::vector<std::uint8_t> frog = model_maker::make_model(shape);
    shape.seed = 4;
    // The new seed gives the later archive's model other bytes under the same shape.
    const std::vector<std::uint8_t> later = model_maker::make_model(shape);
    const models::Image picture = model_maker::make_picture(64, 32, 1);

    MemoryGame g;
    // pak0 holds the model and a BMP skin. pak1 holds the same model path in capitals, a WAL of
    // the same picture, and a name that climbs out with "../".
    g.add("pak0.pak", {{"models/frog.dkm", frog, true}, {"skins/frog.bmp", model_maker::make_bmp(picture, 8, false)}});
    g.add("pak1.pak", {{"MODELS/FROG.DKM", later, false},
                       {"skins/frog.wal", model_maker::make_wal(picture), true},
                       {"../out.dkm", frog, false}});
    // The porter reads entries only through g.read, so the whole port runs in memory.
    models::GamePorter porter(g.game, models::SkinFormat::Tga,
                              [&](const models::GameFile& file) { return g.read(file); });
    // The source names given here reappear in the report's "sources" list, in this order.
    models::PortRecorder recorder(g.game, "out", {"pak0.pak", "pak1.pak"}, models::SkinFormat::Tga);

    // The refusal already exists once the recorder is built: only the "../" entry is refused, on a
    // line that names its archive and then its entry.
    const std::vector<std::string> refused = recorder.refusal_lines();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("Velmora: pak1.pak: ../out.dkm: ", 0), 0u) << refused[0];

    // The two frog entries collapse into a single model.
    const std::vector<const models::GameFile*> found = porter.models();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->path, "MODELS/FROG.DKM");  // the later archive's, whatever the case
    std::map<std::string, std::vector<std::uint8_t>> written;
    // Outputs go into a map by name instead of files, so the test can inspect each written file.
    const models::OutputWriter write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        written[name] = bytes;
    };
    models::ModelResult result = porter.convert(*found[0]);
    const models::PortRecorder::ModelLines lines = recorder.record(result, write);
    // the skin that the game finds first for a .bmp name is the WAL, and the BMP beside it
    // keeps its extension
    EXPECT_EQ(lines.line.rfind("MODELS/FROG.DKM -> models/frog.md2: ", 0), 0u) << lines.line;
    EXPECT_NE(lines.line.find("skin skins/frog.tga 64x32"), std::string::npos) << lines.line;
    ASSERT_EQ(written.count("skins/frog.tga"), 1u);
    EXPECT_EQ(written.count("models/frog.md2"), 1u);
    // The TGA equals the decoded WAL re-encoded, which shows the skin came from pak1's WAL and not
    // from pak0's BMP.
    EXPECT_EQ(written["skins/frog.tga"],
              models::encode_tga(models::decode_image(models::ImageFormat::Wal, model_maker::make_wal(picture).data(),
                                                      model_maker::make_wal(picture).size())));

    // the same model again: its output's name is taken, and the second fails for it
    models::ModelResult again = porter.convert(*found[0]);
    // The recorder remembers the names it has written. The second model's output therefore fails
    // instead of overwriting, and the tallies count one model ported and one failed.
    recorder.record(again, write);
    EXPECT_EQ(recorder.last().error, "not written: another output of this port has the name models/frog.md2");
    EXPECT_TRUE(recorder.finish().empty());
    EXPECT_EQ(recorder.tally().models_ported, 1);
    EXPECT_EQ(recorder.tally().models_failed, 1);
    EXPECT_EQ(recorder.tally().skins_written, 1);
    // The one refused entry is the "../" name found when the recorder was built.
    EXPECT_EQ(recorder.tally().entries_refused, 1);
    const std::string report = models::report_json(recorder.report());
    EXPECT_NE(report.find("\"sources\": [\"pak0.pak\", \"pak1.pak\"]"), std::string::npos);
    // The report embeds each model's own JSON verbatim.
    EXPECT_NE(report.find(models::model_json(recorder.report().models[0])), std::string::npos);
}

}  // namespace
