/*
 * Reads archive directories and loose files into one map of game files by key, where a later
 * addition replaces an earlier one. It converts each model to MD2 bytes while resolving every skin
 * it names once per found file, even across threads, and records the results. GamePorter::convert
 * may run on many threads at once; each skin's bytes travel in the ModelResult of the first model
 * that resolved it. PortRecorder then takes the results one at a time, writes skins before their
 * model, and fills the report and tally. refusal_lines is meant to come before any record, and
 * finish after the last one.
 */
#include "ported_game.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace models {

namespace {

std::string lowered(std::string text) {
    // Only ASCII letters are lowered; every other byte, including those above 127, stays as it is,
    // whatever the locale.
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// A name's extension replaced, by the game's rule for its own paths ('/' between folders).
std::string with_extension(const std::string& path, const std::string& extension) {
    // The last dot or slash decides: in "skins.v1/a" the slash comes later, so the name has no
    // extension and ".tga" is appended; "skins/a.wal" with "" gives "skins/a".
    const std::size_t dot = path.find_last_of("./");
    if (dot != std::string::npos && path[dot] == '.') return path.substr(0, dot) + extension;
    return path + extension;
}

// SkinFormat::None also gives ".tga", the name a missing skin gets in the MD2.
const char* extension_of(SkinFormat format) { return format == SkinFormat::Pcx ? ".pcx" : ".tga"; }

std::string names_of(const std::vector<std::string>& names) {
    // Enough to act on without a line of a thousand names; the report lists them all.
    constexpr std::size_t MOST_NAMED = 10;
    std::string text;
    // For 13 names this gives the first ten, comma-separated, then " and 3 more" below.
    for (std::size_t i = 0; i < names.size() && i < MOST_NAMED; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > MOST_NAMED) text += " and " + std::to_string(names.size() - MOST_NAMED) + " more";
    // An empty list would give " ()", so each caller checks first.
    return " (" + text + ")";
}

}  // namespace

ArchiveDirectory read_archive(std::int64_t file_size, const SourceReader& read_at) {
    // The header must fit in the file before it is read at offset 0.
    if (file_size < PAK_HEADER_SIZE) throw EInvalidArchive("it is shorter than an archive's header");
    std::uint8_t header_bytes[PAK_HEADER_SIZE];
    read_at(0, header_bytes, sizeof header_bytes);
    const ArchiveHeader header = load_archive_header(header_bytes, file_size);
    // The directory is read whole; a hostile length is bounded by the file, and by this.
    if (header.dirlen > MAX_ENTRY_SIZE)
        throw EInvalidArchive("its directory of " + std::to_string(header.dirlen) + " bytes is beyond what is read");
    // The directory is bounded by MAX_ENTRY_SIZE just above, so this allocation is bounded too.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.dirlen));
    read_at(header.dirofs, bytes.data(), bytes.size());
    return read_archive_directory(header, bytes.data(), file_size);
}

int pak_number(const std::string& name) {
    const std::string low = lowered(name);
    // Exactly eight characters, "pak", one character, ".pak": "PAK3.PAK" gives 3, while
    // "pak10.pak" (nine) gives -1.
    if (low.size() != 8 || low.compare(0, 3, "pak") != 0 || low.compare(4, 4, ".pak") != 0) return -1;
    if (low[3] < '0' || low[3] > '9') return -1;
    return low[3] - '0';
}

bool has_extension(const std::string& name, const char* extension) {
    const std::size_t n = std::strlen(extension);
    // The tail is lowered but the extension is not, so the extension must be given in lower case
    // or it never matches.
    return name.size() >= n && lowered(name.substr(name.size() - n)) == extension;
}

std::vector<std::string> archives_in_order(const std::vector<std::pair<std::string, bool>>& listed) {
    // One slot per digit, so the result runs pak0 to pak9 whatever the listing's order. Folders
    // are skipped, and of two names with one digit (pak1.pak, PAK1.PAK) the one listed last fills
    // the slot.
    std::string archives[10];
    for (const auto& entry : listed) {
        const int number = pak_number(entry.first);
        if (number >= 0 && !entry.second) archives[number] = entry.first;
    }
    std::vector<std::string> ordered;
    for (const std::string& archive : archives)
        if (!archive.empty()) ordered.push_back(archive);
    return ordered;
}

std::string data_folder_of(const std::vector<std::pair<std::string, bool>>& listed) {
    // A folder with archives of its own is a data folder itself, whatever it holds.
    if (!archives_in_order(listed).empty()) return std::string();
    std::string data;
    for (const auto& entry : listed)
        if (entry.second && lowered(entry.first) == "data") data = entry.first;
    return data;
}

const GameFile* GameFiles::find(const std::string& key) const {
    const auto it = files_by_key_.find(key);
    // The pointer points into the map's node, which stays where it is when a later file of the
    // same key is assigned over it, so it then shows the new winner.
    return it == files_by_key_.end() ? nullptr : &it->second;
}

void GameFiles::add(GameFile file) {
    // The key is derived here so callers give only the path; assigning at an existing key replaces
    // the earlier file, which is how a later archive or loose file wins.
    file.key = game_path_key(file.path);
    files_by_key_[file.key] = std::move(file);
}

int GameFiles::add_archive(const std::string& path, const ArchiveDirectory& directory) {
    // Refused entries are kept under the archive's path and never enter the map.
    for (const RefusedEntry& entry : directory.refused) refused_.push_back(Refusal{path, entry.name, entry.reason});
    // The index is the archive's position in archives_, stored in each of its files so the record
    // can name the archive later.
    const int index = static_cast<int>(archives_.size());
    archives_.push_back(path);
    for (const ArchiveEntry& entry : directory.entries) {
        GameFile file;
        file.path = entry.name;
        file.archive = index;
        file.entry = entry;
        add(std::move(file));
    }
    return index;
}

void GameFiles::add_file(const std::string& folder, const std::string& path, const std::string& file) {
    // A refused loose file is not added, so a file of the same key from an archive stays the
    // winner.
    if (const std::string problem = game_path_problem(path); !problem.empty()) {
        refused_.push_back(Refusal{folder, path, problem});
        return;
    }
    GameFile f;
    f.path = path;
    f.file = file;
    add(std::move(f));
}

// Counts and seconds are summed and the name lists appended in order, so tallies of several ports
// can be combined.
void PortTally::add(const PortTally& other) {
    models_ported += other.models_ported;
    models_with_warnings += other.models_with_warnings;
    models_failed += other.models_failed;
    skins_written += other.skins_written;
    skins_missing += other.skins_missing;
    skins_unreadable += other.skins_unreadable;
    entries_refused += other.entries_refused;
    failed.insert(failed.end(), other.failed.begin(), other.failed.end());
    missing.insert(missing.end(), other.missing.begin(), other.missing.end());
    unreadable.insert(unreadable.end(), other.unreadable.begin(), other.unreadable.end());
    seconds += other.seconds;
}

std::string summary_line(const PortTally& t) {
    // For example, "312 models ported (14 with Quake 2 warnings), 2 failed", then the failed
    // names.
    std::string line = std::to_string(t.models_ported) + " models ported (" + std::to_string(t.models_with_warnings) +
                       " with Quake 2 warnings), " + std::to_string(t.models_failed) + " failed";
    if (!t.failed.empty()) line += names_of(t.failed);
    line += "; " + std::to_string(t.skins_written) + " skins written, " + std::to_string(t.skins_missing) + " missing";
    if (!t.missing.empty()) line += names_of(t.missing);
    if (t.skins_unreadable > 0)
        line += ", " + std::to_string(t.skins_unreadable) + " unreadable" + names_of(t.unreadable);
    // Refused entries are counted but not named here.
    if (t.entries_refused > 0) line += "; " + std::to_string(t.entries_refused) + " entries refused";
    char seconds[32];
    // One decimal place, so 12.345 seconds shows as "; 12.3 s".
    std::snprintf(seconds, sizeof seconds, "; %.1f s", t.seconds);
    return line + seconds;
}

std::int64_t ModelResult::bytes() const {
    // The MD2 plus every skin file this model claimed.
    std::int64_t n = static_cast<std::int64_t>(md2.size());
    for (const SkinFile& f : skin_files) n += static_cast<std::int64_t>(f.bytes.size());
    return n;
}

// ---------------------------------------------------------------------------------------

std::vector<const GameFile*> GamePorter::models() const {
    std::vector<const GameFile*> found;
    for (const auto& file : game_.files())
        if (has_extension(file.first, ".dkm")) found.push_back(&file.second);
    return found;
}

// The file of the output folder for a skin found as found: its path with the extension of
// the format written. Where two images of one stem stand in the game (skins/a.tga and
// skins/a.wal), the one the game prefers keeps the stem and the others add their extension
// (skins/a.wal.tga), so that every image has a file of its own on every run.
std::string GamePorter::skin_output(const GameFile& found, bool pcx) const {
    // Example: with skins/a.tga and skins/a.wal both in the game, found skins/a.wal, and TGA
    // output: the first preferred extension present is .tga, which is not the found key, so the
    // result is skins/a.wal.tga. Found skins/a.tga gives skins/a.tga. A key whose stem has none of
    // the four extensions keeps its whole key plus the extension.
    const std::string extension = pcx ? ".pcx" : ".tga";
    const std::string stem = with_extension(found.key, "");
    for (const char* preferred : {".tga", ".wal", ".bmp", ".pcx"}) {
        if (game_.find(stem + preferred) == nullptr) continue;
        return (stem + preferred == found.key ? stem : found.key) + extension;
    }
    return found.key + extension;
}

const GameFile* GamePorter::find_skin(const std::string& asked) const {
    // The game's own search: a .tga name as it stands; any other with .wal, then .bmp, then
    // .pcx in the place of its extension; every name without regard to case.
    const std::string key = game_path_key(asked);
    // A .tga name is looked up exactly, with no fallback to other formats.
    if (has_extension(key, ".tga")) return game_.find(key);
    for (const char* extension : {".wal", ".bmp", ".pcx"})
        if (const GameFile* found = game_.find(with_extension(key, extension))) return found;
    return nullptr;
}

void GamePorter::resolve(SkinOutcome& outcome, std::vector<std::uint8_t>& bytes) {
    const bool pcx_asked = skins_format_ == SkinFormat::Pcx;
    if (outcome.found == nullptr) {
        const std::string key = game_path_key(outcome.asked);
        // A missing skin still gets a name for the MD2, so the model can name it; found stays null
        // and unreadable false, which finish counts as missing.
        outcome.md2_name = with_extension(key, extension_of(skins_format_));
        // A name that climbs out of the game folder or carries control bytes is the model's
        // own: it is recorded as it is, but never quietly.
        const std::string problem = game_path_problem(key);
        outcome.error = problem.empty() ? "not found in the game"
                                        : "not found in the game, and no path inside it (" + problem +
                                              "): Quake 2 will not find it either";
        return;
    }
    const GameFile& found = *outcome.found;
    outcome.md2_name = skin_output(found, pcx_asked);
    try {
        const std::vector<std::uint8_t> data = read_(found);
        // The decoder is chosen by the found key's extension; any other extension is decoded as
        // TGA.
        const ImageFormat format = has_extension(found.key, ".wal")   ? ImageFormat::Wal
                                   : has_extension(found.key, ".bmp") ? ImageFormat::Bmp
                                   : has_extension(found.key, ".pcx") ? ImageFormat::Pcx
                                                                      : ImageFormat::Tga;
        const Image image = decode_image(format, data.data(), data.size());
        outcome.image.width = image.width;
        outcome.image.height = image.height;
        // With no skin format, only the size is kept: output stays empty, so no file is claimed,
        // and with no error finish counts it neither written nor missing.
        if (skins_format_ == SkinFormat::None) return;
        // A skin with no palette of its own (a TGA, a BMP of 24 bits) has no PCX of its own
        // colours: it is written as the TGA that every engine draws, and the model names that.
        const bool pcx = pcx_asked && image.paletted;
        if (pcx_asked && !pcx) {
            outcome.md2_name = skin_output(found, false);
            outcome.image.note = "it has no palette, so it is written as a TGA";
        }
        bytes = pcx ? encode_pcx(image) : encode_tga(image);
        // output is set only once encoding has succeeded; skin() claims bytes only for an outcome
        // with an output.
        outcome.output = outcome.md2_name;
    } catch (const Error& error) {
        // md2_name keeps the name chosen above, so the model still names the skin, while its size,
        // output and bytes are left empty.
        outcome.error = error.what();
        outcome.unreadable = true;
        outcome.image = ImageInfo{};
        bytes.clear();
    } catch (const std::bad_alloc&) {
        outcome.error = "Out of memory";
        outcome.unreadable = true;
        outcome.image = ImageInfo{};
        bytes.clear();
    }
}

std::shared_ptr<SkinOutcome> GamePorter::skin(const std::string& asked, std::vector<SkinFile>& claimed) {
    // By the file the game finds, so that two names of one image share it (skins/a.bmp and
    // skins/a.wal both find the WAL): the first model to ask resolves it, and the others wait
    // for that one, which never waits for anything itself.
    const GameFile* found = find_skin(asked);
    // The "found " and "missing " prefixes keep a found key and a missing name apart; two names
    // that miss under one key share a single outcome.
    const std::string key = found != nullptr ? "found " + found->key : "missing " + game_path_key(asked);
    std::shared_ptr<std::pair<std::once_flag, std::shared_ptr<SkinOutcome>>> slot;
    {
        // The lock is held only to fetch or create the slot; resolving runs outside it, so
        // different skins resolve in parallel.
        const std::lock_guard<std::mutex> hold(skins_lock_);
        auto& known = skins_[key];
        if (!known) known = std::make_shared<std::pair<std::once_flag, std::shared_ptr<SkinOutcome>>>();
        slot = known;
    }
    // Only the first caller runs this; callers for the same slot block until it returns. If it
    // throws, the flag stays unset and the next caller runs it again.
    std::call_once(slot->first, [&] {
        auto outcome = std::make_shared<SkinOutcome>();
        outcome->asked = asked;
        outcome->found = found;
        std::vector<std::uint8_t> bytes;
        resolve(*outcome, bytes);
        // The bytes go into the asking model's skin_files, so this model carries the file to the
        // recorder; later models get only the shared outcome.
        if (!outcome->output.empty()) claimed.push_back(SkinFile{outcome, std::move(bytes)});
        slot->second = outcome;
    });
    // call_once orders the lambda's write before this read for every caller.
    return slot->second;
}

ModelResult GamePorter::convert(const GameFile& model) {
    ModelResult result;
    ModelRecord& r = result.record;
    r.game_path = model.path;
    r.output = with_extension(model.key, ".md2");
    // The source is recorded either as an archive and its entry, or as the loose file's own name.
    if (model.archive >= 0) {
        r.archive = game_.archives()[static_cast<std::size_t>(model.archive)];
        r.entry = model.path;
    } else {
        r.file = model.file;
    }
    try {
        const std::vector<std::uint8_t> data = read_(model);
        const ModelContents contents = read_model_contents(data.data(), data.size());
        std::vector<PortSkin> skins;
        // Skins past MD2_MAX_SKINS are neither resolved nor recorded.
        for (std::size_t i = 0; i < contents.skins.size() && i < static_cast<std::size_t>(MD2_MAX_SKINS); ++i) {
            std::shared_ptr<SkinOutcome> outcome = skin(contents.skins[i], result.skin_files);
            // A missing or unreadable skin gives 0 by 0 here, since its image was cleared or never
            // set.
            skins.push_back(PortSkin{outcome->md2_name, outcome->image.width, outcome->image.height});
            result.skins.push_back(outcome);
            SkinRecord s;
            // Only the name is set now; record fills the rest once the outcome is final.
            s.name = contents.skins[i];
            r.skins.push_back(std::move(s));
        }
        // The skins list runs in the model's own order, so its indices match contents.skins.
        PortedModel ported = port_model(data.data(), data.size(), skins);
        result.md2 = std::move(ported.md2);
        r.version = ported.version;
        r.vertices = ported.vertices;
        r.triangles = ported.triangles;
        r.hidden_triangles = ported.hidden_triangles;
        r.frames = ported.frames;
        r.normals_replaced = ported.normals_replaced;
        r.skinwidth = ported.skinwidth;
        r.skinheight = ported.skinheight;
        r.drawn_skin = ported.drawn_skin;
        r.warnings = std::move(ported.warnings);
        r.differences = std::move(ported.differences);
        r.console_lines = std::move(ported.console_lines);
        r.ported = true;
    } catch (const Error& error) {
        r.error = error.what();
    } catch (const std::bad_alloc&) {
        r.error = "Out of memory";
    }
    if (!r.ported) result.md2.clear();
    return result;
}

// ---------------------------------------------------------------------------------------

namespace {

std::string model_line(const ModelRecord& r, const std::vector<std::shared_ptr<SkinOutcome>>& skins) {
    if (!r.ported) return r.game_path + " -> " + r.output + ": failed";
    std::string line = r.game_path + " -> " + r.output + ": " + std::to_string(r.vertices) + " vertices, " +
                       std::to_string(r.triangles) + " triangles";
    if (r.hidden_triangles > 0) line += " (" + std::to_string(r.hidden_triangles) + " hidden left out)";
    line += ", " + std::to_string(r.frames) + " frames, ";
    // drawn_skin indexes the model's skins; -1 or an index past them gives "no skin".
    if (r.drawn_skin >= 0 && static_cast<std::size_t>(r.drawn_skin) < skins.size()) {
        const SkinOutcome& s = *skins[static_cast<std::size_t>(r.drawn_skin)];
        line += "skin " + s.md2_name + " ";
        // The size shown is the record's skinwidth and skinheight, not the image's.
        line += s.error.empty() ? std::to_string(r.skinwidth) + "x" + std::to_string(r.skinheight)
                : s.unreadable  ? "unreadable"
                                : "missing";
    } else {
        line += "no skin";
    }
    return line;
}

}  // namespace

PortRecorder::PortRecorder(const GameFiles& game, const std::string& output, const std::vector<std::string>& sources,
                           SkinFormat skins)
    : game_(game) {
    report_.output = output;
    report_.sources = sources;
    report_.skin_format = skins == SkinFormat::Pcx ? "pcx" : skins == SkinFormat::None ? "none" : "tga";
}

// Each call appends every refusal to the report and the count again, so it is called once.
std::vector<std::string> PortRecorder::refusal_lines() {
    std::vector<std::string> lines;
    for (const Refusal& refusal : game_.refused()) {
        lines.push_back("Velmora: " + refusal.archive + (refusal.name.empty() ? "" : ": " + refusal.name) + ": " +
                        refusal.reason);
        report_.refused.push_back(refusal);
        ++report_.tally.entries_refused;
    }
    return lines;
}

PortRecorder::ModelLines PortRecorder::record(ModelResult& result, const OutputWriter& write) {
    ModelLines lines;
    PortTally& tally = report_.tally;
    const auto written = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // names_ spans the whole port: a second output of one name is refused before write is
        // called, and the first keeps its file.
        if (!names_.insert(name).second) throw EInvalidArgument("another output of this port has the name " + name);
        write(name, bytes);
    };
    ModelRecord& r = result.record;
    // The skins this model resolved first go before it, so that its names lead to them.
    for (SkinFile& f : result.skin_files) {
        try {
            written(f.skin->output, f.bytes);
            f.skin->written = true;
        } catch (const Error& error) {
            // The failure lands on the shared outcome, so every model recorded after this one sees
            // it; written stays false.
            f.skin->error = std::string("not written: ") + error.what();
        }
        // Assigning an empty vector releases the bytes once they are no longer needed.
        f.bytes = std::vector<std::uint8_t>();
    }
    if (r.ported) {
        try {
            written(r.output, result.md2);
        } catch (const Error& error) {
            // A model whose file could not be written is counted as failed.
            r.ported = false;
            r.error = std::string("not written: ") + error.what();
        }
    }
    result.md2 = std::vector<std::uint8_t>();
    // Console lines are passed on whether the model ported or not.
    for (const std::string& line : r.console_lines) lines.warnings.push_back("Velmora: " + r.game_path + ": " + line);
    if (r.ported) {
        ++tally.models_ported;
        if (!r.warnings.empty()) ++tally.models_with_warnings;
        for (const std::string& line : warning_lines(r.output, r.warnings)) lines.warnings.push_back(line);
        for (const std::string& difference : r.differences)
            lines.warnings.push_back("Velmora: note: " + r.output + ": " + difference);
    } else {
        ++tally.models_failed;
        tally.failed.push_back(r.game_path);
        lines.warnings.push_back("Velmora: " + r.game_path + ": " + r.error);
    }
    // Both lists are built together in convert, so they have the same length.
    for (std::size_t i = 0; i < result.skins.size() && i < r.skins.size(); ++i) {
        const SkinOutcome& s = *result.skins[i];
        // skins_seen_ is keyed by address, so each outcome enters skins_in_order_ once, at the
        // first model that names it.
        if (skins_seen_.insert(&s).second) skins_in_order_.push_back(result.skins[i]);
        SkinRecord& k = r.skins[i];
        k.md2_name = s.md2_name;
        k.found = s.found != nullptr;
        if (s.found != nullptr) {
            if (s.found->archive >= 0) {
                k.archive = game_.archives()[static_cast<std::size_t>(s.found->archive)];
                k.entry = s.found->path;
            } else {
                k.file = s.found->file;
            }
        }
        k.image = s.image;
        // The output is recorded only when the file was written.
        k.output = s.written ? s.output : std::string();
        k.written = s.written;
        k.error = s.error;
    }
    lines.line = model_line(r, result.skins);
    // The record is moved into the report, so last() returns it.
    report_.models.push_back(std::move(r));
    return lines;
}

std::vector<std::string> PortRecorder::finish() {
    std::vector<std::string> lines;
    PortTally& tally = report_.tally;
    // Each skin is counted once, in the order of first use: written first, then unreadable, then
    // missing with an error; skins with neither (no format asked) are counted nowhere.
    for (const auto& s : skins_in_order_) {
        if (s->written) {
            ++tally.skins_written;
        } else if (s->unreadable) {
            ++tally.skins_unreadable;
            // Named as the first model to ask gave it.
            tally.unreadable.push_back(s->asked);
            lines.push_back("Velmora: skin " + s->asked + " is unreadable: " + s->error);
        } else if (!s->error.empty()) {
            ++tally.skins_missing;
            tally.missing.push_back(s->asked);
            lines.push_back("Velmora: skin " + s->asked + ": " + s->error);
        }
    }
    return lines;
}

std::vector<std::string> PortRecorder::written() const {
    std::vector<std::string> names;
    // Models first, then skins, and only files whose write succeeded.
    for (const ModelRecord& r : report_.models)
        if (r.ported) names.push_back(r.output);
    for (const auto& s : skins_in_order_)
        if (s->written) names.push_back(s->output);
    return names;
}

}  // namespace models
