// The port of a whole game as it stands once its files are known: which file wins for each
// game path, where each skin a model names is found and under what name it is written, what
// is converted for each model, and the report of it all, lines and JSON. In memory alone and
// reentrant: the front end lists the archives and loose files, reads the bytes asked for,
// writes the files given back, and times the run. The program's --port and the page both
// port through this, so that their files and reports are the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "models.h"
#include "port.h"

namespace models {

enum class SkinFormat { Tga, Pcx, None };

// Where a file of the game is: an entry of an archive, or a file of its own.
struct GameFile {
    std::string path;    // the game path as the archive or the folder holds it
    std::string key;     // game_path_key(path)
    int archive = -1;    // into GameFiles::archives(), or -1 for a file of its own
    ArchiveEntry entry;  // in that archive
    std::string file;    // the file's own name, as the front end names it, for a file of its own
};

// What could not be taken from a source, and why: an entry of an archive (name as stored),
// a whole archive, or a loose file whose name cannot become a file in the output folder.
struct Refusal {
    std::string archive;  // the archive, or the folder of the loose file
    std::string name;     // the entry or the file; empty for the whole archive
    std::string reason;
};

// Reads size bytes at offset of a source into the buffer; raises Error where it cannot.
using SourceReader = std::function<void(std::int64_t offset, std::uint8_t* into, std::size_t size)>;

// The directory of an archive of file_size bytes, read through read_at: its header, then the
// directory whole, its entries checked. EInvalidArchive for a file that is no archive, or
// whose directory is beyond what is read.
ArchiveDirectory read_archive(std::int64_t file_size, const SourceReader& read_at);

// pak0.pak to pak9.pak, in any case: the digit, or -1.
int pak_number(const std::string& name);
// Whether a name ends in the extension (".dkm"), compared without regard to case.
bool has_extension(const std::string& name, const char* extension);

// The files of a folder as the game reads them: given the names a folder lists with whether
// each is a folder, the folder to read instead when it is a game folder (its data folder:
// a folder named data in any case, where the folder has no archive of its own), else empty.
std::string data_folder_of(const std::vector<std::pair<std::string, bool>>& listed);
// Its archives pak0.pak to pak9.pak, in the order they are added, the later winning (pak0
// first); the loose files are added after them, over all of them.
std::vector<std::string> archives_in_order(const std::vector<std::pair<std::string, bool>>& listed);

// Every file of a game by its key, the winner of each: each file added wins over the ones
// added before under the same key.
class GameFiles {
public:
    // An archive's sound entries, its refused ones as refusals; returns its index.
    int add_archive(const std::string& path, const ArchiveDirectory& directory);
    // A file of its own, at game path path; a path that cannot become a file in the output
    // folder is a refusal of folder's.
    void add_file(const std::string& folder, const std::string& path, const std::string& file);
    void refuse(Refusal refusal) { refused_.push_back(std::move(refusal)); }

    const std::map<std::string, GameFile>& files() const { return files_by_key_; }
    const std::vector<std::string>& archives() const { return archives_; }
    const std::vector<Refusal>& refused() const { return refused_; }
    const GameFile* find(const std::string& key) const;

private:
    void add(GameFile file);

    std::vector<std::string> archives_;
    std::map<std::string, GameFile> files_by_key_;
    std::vector<Refusal> refused_;
};

// ---------------------------------------------------------------------------------------
// What became of each model and skin, as the report has it.

struct ImageInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string note;  // how it was written differently from what was asked, or empty
};

struct SkinRecord {
    std::string name;      // as the model names it
    std::string md2_name;  // as the MD2 names it
    bool found = false;
    std::string archive, entry, file;  // where it was found: an archive's entry, or a file
    ImageInfo image;
    std::string output;  // the file written, or empty
    bool written = false;
    std::string error;
};

struct ModelRecord {
    std::string game_path;
    std::string output;
    std::string archive, entry, file;  // its source
    bool ported = false;
    std::string error;
    std::int32_t version = 0;
    std::int32_t vertices = 0;
    std::int32_t triangles = 0;
    std::int32_t hidden_triangles = 0;
    std::int32_t frames = 0;
    std::int64_t normals_replaced = 0;
    std::int32_t skinwidth = 0;
    std::int32_t skinheight = 0;
    std::int32_t drawn_skin = -1;
    std::vector<Warning> warnings;
    std::vector<std::string> differences;
    std::vector<std::string> console_lines;
    std::vector<SkinRecord> skins;
};

// What a port did, for its summary line and its exit status.
struct PortTally {
    int models_ported = 0;
    int models_with_warnings = 0;
    int models_failed = 0;
    int skins_written = 0;
    int skins_missing = 0;     // not found, or not written
    int skins_unreadable = 0;  // found, but not readable or no image of its kind
    int entries_refused = 0;
    std::vector<std::string> failed;      // the models that failed, by game path
    std::vector<std::string> missing;     // the skins missing, by name
    std::vector<std::string> unreadable;  // the skins unreadable, by name
    double seconds = 0;

    bool all_written() const {
        return models_failed == 0 && skins_missing == 0 && skins_unreadable == 0 && entries_refused == 0;
    }
    void add(const PortTally& other);
};

struct Report {
    std::string output;
    std::vector<std::string> sources;
    std::string skin_format;
    std::vector<ModelRecord> models;
    std::vector<Refusal> refused;
    PortTally tally;
};

// The report's text, of the schema in docs/port-report.schema.json. Names are bytes: valid
// UTF-8 stays as it is, and any other byte is given as the character of its value (U+0080 to
// U+00FF), so that the text is always valid JSON.
std::string report_json(const Report& report);
// One model's object of the report's "models", as the report has it.
std::string model_json(const ModelRecord& record);

// The name of a rule in the report ("skin_size"), stable as the rule's number is.
const char* rule_name(velmora_rule rule);

// "312 models ported (14 with Quake 2 warnings), 2 failed (...); 287 skins written, 3 missing
// (...); 1.2 s", the failed and missing named; ", 1 unreadable (...)" after the missing when a
// skin was found but could not be read.
std::string summary_line(const PortTally& tally);

// ---------------------------------------------------------------------------------------
// The port itself.

// What became of one skin the models name, resolved once for every model that names it.
// Set by the thread that resolves it before any other can see it; written and error after
// that by the recorder's thread alone.
struct SkinOutcome {
    std::string asked;  // the name as the first model to ask gave it
    const GameFile* found = nullptr;
    ImageInfo image;
    std::string output;  // the file written in the output folder; empty for none
    std::string md2_name;
    std::string error;        // why it is missing or unreadable, or empty
    bool unreadable = false;  // found, but not read or decoded
    bool written = false;
};

struct SkinFile {
    std::shared_ptr<SkinOutcome> skin;
    std::vector<std::uint8_t> bytes;
};

// A model once converted, waiting to be written and recorded.
struct ModelResult {
    ModelRecord record;
    std::vector<std::uint8_t> md2;
    std::vector<std::shared_ptr<SkinOutcome>> skins;
    std::vector<SkinFile> skin_files;  // the skins this model resolved first, to be written with it
    std::int64_t bytes() const;
};

// The decoded bytes of a file of the game: the front end's, raising what the library raises
// (EInvalidArchive for damaged codes) or EInvalidArgument for a file beyond MAX_ENTRY_SIZE.
using GameReader = std::function<std::vector<std::uint8_t>(const GameFile&)>;

// Converts models of a game, on any number of threads at once: each skin is resolved once,
// by the first model to name it.
class GamePorter {
public:
    GamePorter(const GameFiles& game, SkinFormat skins, GameReader read)
        : game_(game), skins_format_(skins), read_(std::move(read)) {}

    // The models of the game, by their keys (the order of the output's names).
    std::vector<const GameFile*> models() const;
    ModelResult convert(const GameFile& model);

private:
    std::shared_ptr<SkinOutcome> skin(const std::string& asked, std::vector<SkinFile>& claimed);
    void resolve(SkinOutcome& outcome, std::vector<std::uint8_t>& bytes);
    std::string skin_output(const GameFile& found, bool pcx) const;
    const GameFile* find_skin(const std::string& asked) const;

    const GameFiles& game_;
    SkinFormat skins_format_;
    GameReader read_;

    std::mutex skins_lock_;
    std::map<std::string, std::shared_ptr<std::pair<std::once_flag, std::shared_ptr<SkinOutcome>>>> skins_;
};

// Writes bytes at a game path of the output folder; raises Error where it cannot.
using OutputWriter = std::function<void(const std::string& relative, const std::vector<std::uint8_t>& bytes)>;

// The results of a port taken in the models' order: their files written, the lines for
// people, the tally and the report.
class PortRecorder {
public:
    PortRecorder(const GameFiles& game, const std::string& output, const std::vector<std::string>& sources,
                 SkinFormat skins);

    // The lines for what the sources refused, once, before any model ("Velmora: a.pak: x: why").
    std::vector<std::string> refusal_lines();

    struct ModelLines {
        std::vector<std::string> warnings;  // for standard error, in order
        std::string line;                   // the model's line for standard output
    };
    // The model's skins first, then its MD2 file, through write, and what is said of it. Two
    // outputs of one name are refused, the later failing.
    ModelLines record(ModelResult& result, const OutputWriter& write);

    // Once every model is recorded: the lines for the skins missing, each once.
    std::vector<std::string> finish();

    PortTally& tally() { return report_.tally; }
    // The report, with the tally as it stands.
    const Report& report() const { return report_; }
    const ModelRecord& last() const { return report_.models.back(); }
    // Every file written, by its path in the output folder.
    std::vector<std::string> written() const;

private:
    const GameFiles& game_;
    Report report_;
    std::set<std::string> names_;
    // Each skin once, in the order of the first model that names it.
    std::vector<std::shared_ptr<SkinOutcome>> skins_in_order_;
    std::set<const SkinOutcome*> skins_seen_;
};

}  // namespace models
