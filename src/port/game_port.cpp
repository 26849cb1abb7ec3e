#include "game_port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "game_files.h"
#include "output_tree.h"
#include "platform_process.h"
#include "port.h"
#include "port_report.h"

namespace port {

using models::Error;

void PortTally::add(const PortTally& other) {
    models_ported += other.models_ported;
    models_with_warnings += other.models_with_warnings;
    models_failed += other.models_failed;
    skins_written += other.skins_written;
    skins_missing += other.skins_missing;
    entries_refused += other.entries_refused;
    failed.insert(failed.end(), other.failed.begin(), other.failed.end());
    missing.insert(missing.end(), other.missing.begin(), other.missing.end());
    seconds += other.seconds;
}

namespace {

// A name's extension replaced, by the game's rule for its own paths ('/' between folders).
std::string with_extension(const std::string& path, const std::string& extension) {
    const std::size_t dot = path.find_last_of("./");
    if (dot != std::string::npos && path[dot] == '.') return path.substr(0, dot) + extension;
    return path + extension;
}

const char* extension_of(SkinFormat format) { return format == SkinFormat::Pcx ? ".pcx" : ".tga"; }

std::string names_of(const std::vector<std::string>& names) {
    // Enough to act on without a line of a thousand names; the report lists them all.
    constexpr std::size_t MOST_NAMED = 10;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < MOST_NAMED; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > MOST_NAMED) text += " and " + std::to_string(names.size() - MOST_NAMED) + " more";
    return " (" + text + ")";
}

// What became of one skin the models name, resolved once for every model that names it.
// Set by the worker that resolves it before any other can see it; written and write_error by
// the writer's thread alone.
struct SkinOutcome {
    std::string asked;  // the name as the first model to ask gave it
    const GameFile* found = nullptr;
    ImageInfo image;
    std::string output;  // the file written in the output folder; empty for none
    std::string md2_name;
    std::string error;  // why it is missing, or empty
    bool written = false;
};

struct SkinFile {
    std::shared_ptr<SkinOutcome> skin;
    std::vector<std::uint8_t> bytes;
};

// A model once converted, waiting for the writer.
struct ModelResult {
    ModelRecord record;
    std::vector<std::uint8_t> md2;
    std::vector<std::shared_ptr<SkinOutcome>> skins;
    std::vector<SkinFile> skin_files;  // the skins this model resolved first, to be written with it
    std::int64_t bytes() const {
        std::int64_t n = static_cast<std::int64_t>(md2.size());
        for (const SkinFile& f : skin_files) n += static_cast<std::int64_t>(f.bytes.size());
        return n;
    }
};

class Porter {
public:
    Porter(const PortOptions& options, files::FileSystem& files, const Game& game)
        : options_(options), files_(files), game_(game) {}

    ModelResult convert(const GameFile& model);

private:
    std::shared_ptr<SkinOutcome> skin(const std::string& asked, std::vector<SkinFile>& claimed);
    void resolve(SkinOutcome& outcome, std::vector<std::uint8_t>& bytes);
    std::string skin_output(const GameFile& found, bool pcx) const;
    const GameFile* find_skin(const std::string& asked) const;

    const PortOptions& options_;
    files::FileSystem& files_;
    const Game& game_;

    std::mutex skins_lock_;
    std::map<std::string, std::shared_future<std::shared_ptr<SkinOutcome>>> skins_;

public:
    // The lock for a file system that serves one thread at a time, or none.
    std::mutex* turns() { return files_.concurrent_reads() ? nullptr : &files_lock_; }

private:
    std::mutex files_lock_;
};

// The file of the output folder for a skin found as found: its path with the extension of
// the format written. Where two images of one stem stand in the game (skins/a.tga and
// skins/a.wal), the one the game prefers keeps the stem and the others add their extension
// (skins/a.wal.tga), so that every image has a file of its own on every run.
std::string Porter::skin_output(const GameFile& found, bool pcx) const {
    const std::string extension = pcx ? ".pcx" : ".tga";
    const std::string stem = with_extension(found.key, "");
    for (const char* preferred : {".tga", ".wal", ".bmp", ".pcx"}) {
        if (game_.find(stem + preferred) == nullptr) continue;
        return (stem + preferred == found.key ? stem : found.key) + extension;
    }
    return found.key + extension;
}

const GameFile* Porter::find_skin(const std::string& asked) const {
    // The game's own search: a .tga name as it stands; any other with .wal, then .bmp, then
    // .pcx in the place of its extension; every name without regard to case.
    const std::string key = models::game_path_key(asked);
    if (has_extension(key, ".tga")) return game_.find(key);
    for (const char* extension : {".wal", ".bmp", ".pcx"})
        if (const GameFile* found = game_.find(with_extension(key, extension))) return found;
    return nullptr;
}

void Porter::resolve(SkinOutcome& outcome, std::vector<std::uint8_t>& bytes) {
    const bool pcx_asked = options_.skins == SkinFormat::Pcx;
    if (outcome.found == nullptr) {
        const std::string key = models::game_path_key(outcome.asked);
        outcome.md2_name = with_extension(key, extension_of(options_.skins));
        // A name that climbs out of the game folder or carries control bytes is the model's
        // own: it is recorded as it is, but never quietly.
        const std::string problem = models::game_path_problem(key);
        outcome.error = problem.empty() ? "not found in the game"
                                        : "not found in the game, and no path inside it (" + problem +
                                              "): Quake 2 will not find it either";
        return;
    }
    const GameFile& found = *outcome.found;
    outcome.md2_name = skin_output(found, pcx_asked);
    try {
        const std::vector<std::uint8_t> data = game_.read(found, turns());
        const models::ImageFormat format = has_extension(found.key, ".wal")   ? models::ImageFormat::Wal
                                           : has_extension(found.key, ".bmp") ? models::ImageFormat::Bmp
                                           : has_extension(found.key, ".pcx") ? models::ImageFormat::Pcx
                                                                              : models::ImageFormat::Tga;
        const models::Image image = models::decode_image(format, data.data(), data.size());
        outcome.image.width = image.width;
        outcome.image.height = image.height;
        if (options_.skins == SkinFormat::None) return;
        // A skin with no palette of its own (a TGA, a BMP of 24 bits) has no PCX of its own
        // colours: it is written as the TGA that every engine draws, and the model names that.
        const bool pcx = pcx_asked && image.paletted;
        if (pcx_asked && !pcx) {
            outcome.md2_name = skin_output(found, false);
            outcome.image.note = "it has no palette, so it is written as a TGA";
        }
        bytes = pcx ? models::encode_pcx(image) : models::encode_tga(image);
        outcome.output = outcome.md2_name;
    } catch (const Error& error) {
        outcome.error = error.what();
        outcome.image = ImageInfo{};
        bytes.clear();
    } catch (const std::bad_alloc&) {
        outcome.error = "Out of memory";
        outcome.image = ImageInfo{};
        bytes.clear();
    }
}

std::shared_ptr<SkinOutcome> Porter::skin(const std::string& asked, std::vector<SkinFile>& claimed) {
    // By the file the game finds, so that two names of one image share it (skins/a.bmp and
    // skins/a.wal both find the WAL): the first model to ask resolves it, and the others wait
    // for that one, which never waits for anything itself.
    const GameFile* found = find_skin(asked);
    const std::string key = found != nullptr ? "found " + found->key : "missing " + models::game_path_key(asked);
    std::promise<std::shared_ptr<SkinOutcome>> promise;
    std::shared_future<std::shared_ptr<SkinOutcome>> future;
    bool mine = false;
    {
        const std::lock_guard<std::mutex> hold(skins_lock_);
        const auto known = skins_.find(key);
        if (known != skins_.end()) {
            future = known->second;
        } else {
            future = promise.get_future().share();
            skins_.emplace(key, future);
            mine = true;
        }
    }
    if (!mine) return future.get();
    auto outcome = std::make_shared<SkinOutcome>();
    outcome->asked = asked;
    outcome->found = found;
    std::vector<std::uint8_t> bytes;
    resolve(*outcome, bytes);
    if (!outcome->output.empty()) claimed.push_back(SkinFile{outcome, std::move(bytes)});
    promise.set_value(outcome);
    return outcome;
}

ModelResult Porter::convert(const GameFile& model) {
    ModelResult result;
    ModelRecord& r = result.record;
    r.game_path = model.path;
    r.output = with_extension(model.key, ".md2");
    if (model.archive >= 0) {
        r.archive = game_.archives()[static_cast<std::size_t>(model.archive)].path;
        r.entry = model.path;
    } else {
        r.file = model.file;
    }
    try {
        const std::vector<std::uint8_t> data = game_.read(model, turns());
        const models::ModelContents contents = models::read_model_contents(data.data(), data.size());
        std::vector<models::PortSkin> skins;
        for (std::size_t i = 0; i < contents.skins.size() && i < static_cast<std::size_t>(models::MD2_MAX_SKINS); ++i) {
            std::shared_ptr<SkinOutcome> outcome = skin(contents.skins[i], result.skin_files);
            skins.push_back(models::PortSkin{outcome->md2_name, outcome->image.width, outcome->image.height});
            result.skins.push_back(outcome);
            SkinRecord s;
            s.name = contents.skins[i];
            r.skins.push_back(std::move(s));
        }
        models::PortedModel ported = models::port_model(data.data(), data.size(), skins);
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

std::string model_line(const ModelRecord& r, const std::vector<std::shared_ptr<SkinOutcome>>& skins) {
    if (!r.ported) return r.game_path + " -> " + r.output + ": failed";
    std::string line = r.game_path + " -> " + r.output + ": " + std::to_string(r.vertices) + " vertices, " +
                       std::to_string(r.triangles) + " triangles";
    if (r.hidden_triangles > 0) line += " (" + std::to_string(r.hidden_triangles) + " hidden left out)";
    line += ", " + std::to_string(r.frames) + " frames, ";
    if (r.drawn_skin >= 0 && static_cast<std::size_t>(r.drawn_skin) < skins.size()) {
        const SkinOutcome& s = *skins[static_cast<std::size_t>(r.drawn_skin)];
        line += "skin " + s.md2_name + " ";
        line += s.error.empty() ? std::to_string(r.skinwidth) + "x" + std::to_string(r.skinheight) : "missing";
    } else {
        line += "no skin";
    }
    return line;
}

// What stops the whole port, told with the source, folder or file it concerns: the file
// layer's errors name only their cause.
template <typename Step>
void named(const std::string& what, Step&& step) {
    try {
        step();
    } catch (const models::EInvalidArgument&) {
        throw;  // names it already
    } catch (const Error& error) {
        throw models::EInvalidArgument(what + ": " + error.what());
    }
}

bool same_file(const files::FileStatus& a, const files::FileStatus& b) {
    return a.kind == files::FileStatus::Kind::Regular && b.kind == files::FileStatus::Kind::Regular &&
           a.volume == b.volume && a.index == b.index;
}

// A report named by a slip of the keyboard after a source or an output would replace the game's
// own archive or a model just written, and the run would still end as a success: as cp refuses
// to copy a file onto itself, the report refuses to replace a file that the port read or wrote.
void refuse_report_over_game(files::FileSystem& files, const std::string& report, const Game& game,
                             const std::vector<std::string>& written) {
    const files::FileStatus target = files.status(report);
    if (target.kind != files::FileStatus::Kind::Regular) return;
    const auto refuse = [](const std::string& what) {
        throw models::EInvalidArgument("it would replace " + what + "; the report was not written");
    };
    for (const GameArchive& archive : game.archives())
        if (archive.input && same_file(target, archive.input->status())) refuse("the source " + archive.path);
    for (const auto& entry : game.files())
        if (entry.second.archive < 0 && same_file(target, files.status(entry.second.file)))
            refuse("the source " + entry.second.file);
    for (const std::string& output : written)
        if (same_file(target, files.status(output))) refuse(output + ", which the port wrote");
}

unsigned thread_count(unsigned asked) {
    if (asked > 0) return asked;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

}  // namespace

PortTally port_game(const PortOptions& options, files::FileSystem& files, models::Console& console) {
    const auto started = std::chrono::steady_clock::now();
    Game game(files);
    for (const std::string& source : options.sources) named(source, [&] { game.add_source(source); });
    std::unique_ptr<OutputTree> tree_made;
    named("the output folder " + options.output,
          [&] { tree_made = std::make_unique<OutputTree>(files, options.output); });
    OutputTree& tree = *tree_made;

    PortTally tally;
    Report report;
    report.output = options.output;
    report.sources = options.sources;
    report.skin_format = options.skins == SkinFormat::Pcx ? "pcx" : options.skins == SkinFormat::None ? "none" : "tga";
    for (const Refusal& refusal : game.refused()) {
        console.write_warning("Velmora: " + refusal.archive + (refusal.name.empty() ? "" : ": " + refusal.name) + ": " +
                              refusal.reason);
        report.refused.push_back(refusal);
        ++tally.entries_refused;
    }

    std::vector<const GameFile*> models_found;
    for (const auto& file : game.files())
        if (has_extension(file.first, ".dkm")) models_found.push_back(&file.second);
    // By the output's name, which is the order of the keys: the same on every run.
    const std::size_t total = models_found.size();

    Porter porter(options, files, game);
    std::mutex lock;
    std::condition_variable ready;  // a result is in, for the writer
    std::condition_variable room;   // the writer has taken results, for the workers
    std::map<std::size_t, ModelResult> done;
    std::int64_t queued_bytes = 0;
    std::size_t next_claim = 0;
    bool stopping = false;
    // Each skin once, in the order of the first model that names it.
    std::vector<std::shared_ptr<SkinOutcome>> skins_kept;
    std::vector<const SkinOutcome*> skins_in_order;
    std::set<const SkinOutcome*> skins_seen;

    const auto work = [&] {
        platform::leave_stops_to_other_threads();
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                // A model is taken only while the results waiting for the writer are within
                // their bound; the model the writer waits for is always taken already, so
                // no wait here can hold the writer up.
                room.wait(hold, [&] { return stopping || queued_bytes <= RESULT_QUEUE_BYTES; });
                if (stopping || next_claim >= total) return;
                index = next_claim++;
            }
            ModelResult result = porter.convert(*models_found[index]);
            {
                const std::lock_guard<std::mutex> hold(lock);
                queued_bytes += result.bytes();
                done.emplace(index, std::move(result));
            }
            ready.notify_one();
        }
    };

    const unsigned threads = std::min<unsigned>(thread_count(options.threads), total > 0 ? total : 1);
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
    } catch (const std::system_error&) {
        if (workers.empty()) throw;  // the port goes on with the threads it has
    }
    const auto stop_workers = [&] {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        room.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
    };

    try {
        for (std::size_t index = 0; index < total; ++index) {
            ModelResult result;
            {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [&] { return done.count(index) != 0; });
                auto it = done.find(index);
                result = std::move(it->second);
                done.erase(it);
                queued_bytes -= result.bytes();
            }
            room.notify_all();
            ModelRecord& r = result.record;
            platform::show_progress(std::to_string(index + 1) + "/" + std::to_string(total) + " " + r.game_path);
            const auto warn = [&](const std::string& line) {
                platform::show_progress(std::string());
                console.write_warning(line);
            };
            std::mutex* const turns = porter.turns();
            const std::unique_lock<std::mutex> writing =
                turns ? std::unique_lock<std::mutex>(*turns) : std::unique_lock<std::mutex>();
            // The skins this model resolved first go before it, so that its names lead to them.
            for (SkinFile& f : result.skin_files) {
                try {
                    tree.write(f.skin->output, f.bytes.data(), f.bytes.size());
                    f.skin->written = true;
                } catch (const Error& error) {
                    f.skin->error = std::string("not written: ") + error.what();
                }
                f.bytes = std::vector<std::uint8_t>();
            }
            if (r.ported) {
                try {
                    tree.write(r.output, result.md2.data(), result.md2.size());
                } catch (const Error& error) {
                    r.ported = false;
                    r.error = std::string("not written: ") + error.what();
                }
            }
            result.md2 = std::vector<std::uint8_t>();
            for (const std::string& line : r.console_lines) warn("Velmora: " + r.game_path + ": " + line);
            if (r.ported) {
                ++tally.models_ported;
                if (!r.warnings.empty()) ++tally.models_with_warnings;
                for (const std::string& line : models::warning_lines(r.output, r.warnings)) warn(line);
                for (const std::string& difference : r.differences)
                    warn("Velmora: note: " + r.output + ": " + difference);
            } else {
                ++tally.models_failed;
                tally.failed.push_back(r.game_path);
                warn("Velmora: " + r.game_path + ": " + r.error);
            }
            for (std::size_t i = 0; i < result.skins.size() && i < r.skins.size(); ++i) {
                const SkinOutcome& s = *result.skins[i];
                if (skins_seen.insert(&s).second) {
                    skins_in_order.push_back(&s);
                    skins_kept.push_back(result.skins[i]);
                }
                SkinRecord& k = r.skins[i];
                k.md2_name = s.md2_name;
                k.found = s.found != nullptr;
                if (s.found != nullptr) {
                    if (s.found->archive >= 0) {
                        k.archive = game.archives()[static_cast<std::size_t>(s.found->archive)].path;
                        k.entry = s.found->path;
                    } else {
                        k.file = s.found->file;
                    }
                }
                k.image = s.image;
                k.output = s.written ? s.output : std::string();
                k.written = s.written;
                k.error = s.error;
            }
            platform::show_progress(std::string());  // a line of output never follows the progress on its line
            console.write_line(model_line(r, result.skins));
            report.models.push_back(std::move(r));
        }
    } catch (...) {
        platform::show_progress(std::string());
        stop_workers();
        throw;
    }
    stop_workers();
    platform::show_progress(std::string());

    for (const SkinOutcome* s : skins_in_order) {
        if (s->written) {
            ++tally.skins_written;
        } else if (!s->error.empty()) {
            ++tally.skins_missing;
            tally.missing.push_back(s->asked);
            console.write_warning("Velmora: skin " + s->asked + ": " + s->error);
        }
    }

    tree.flush();
    tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.report.empty()) {
        report.tally = tally;
        std::vector<std::string> written;
        for (const ModelRecord& r : report.models)
            if (r.ported) written.push_back(options.output + "/" + r.output);
        for (const SkinOutcome* s : skins_in_order)
            if (s->written) written.push_back(options.output + "/" + s->output);
        named("the report " + options.report, [&] { refuse_report_over_game(files, options.report, game, written); });
        named("the report " + options.report, [&] { write_report(files, options.report, report); });
    }
    return tally;
}

std::string summary_line(const PortTally& t) {
    std::string line = std::to_string(t.models_ported) + " models ported (" + std::to_string(t.models_with_warnings) +
                       " with Quake 2 warnings), " + std::to_string(t.models_failed) + " failed";
    if (!t.failed.empty()) line += names_of(t.failed);
    line += "; " + std::to_string(t.skins_written) + " skins written, " + std::to_string(t.skins_missing) + " missing";
    if (!t.missing.empty()) line += names_of(t.missing);
    if (t.entries_refused > 0) line += "; " + std::to_string(t.entries_refused) + " entries refused";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "; %.1f s", t.seconds);
    return line + seconds;
}

namespace {

struct OpenArchive {
    std::unique_ptr<files::InputFile> input;
    models::ArchiveDirectory directory;
};

void read_directory(files::FileSystem& files, const std::string& path, OpenArchive& archive);

OpenArchive open_archive(files::FileSystem& files, const std::string& path) {
    OpenArchive archive;
    named(path, [&] { read_directory(files, path, archive); });
    return archive;
}

void read_directory(files::FileSystem& files, const std::string& path, OpenArchive& archive) {
    archive.input = std::make_unique<files::InputFile>(files, path);
    archive.directory = port::read_directory(*archive.input);
}

}  // namespace

bool list_archive(const std::string& path, files::FileSystem& files, models::Console& console) {
    const OpenArchive archive = open_archive(files, path);
    for (const models::ArchiveEntry& e : archive.directory.entries)
        console.write_line(e.name + "\t" + std::to_string(e.filelen) + "\t" + std::to_string(e.stored_size()) + "\t" +
                           (e.compressed() ? "compressed" : "stored"));
    for (const models::RefusedEntry& e : archive.directory.refused)
        console.write_warning("Velmora: " + path + ": " + e.name + ": " + e.reason);
    return archive.directory.refused.empty();
}

bool extract_archive(const std::string& path, const std::string& output, files::FileSystem& files,
                     models::Console& console) {
    OpenArchive archive = open_archive(files, path);
    std::unique_ptr<OutputTree> tree_made;
    named("the output folder " + output, [&] { tree_made = std::make_unique<OutputTree>(files, output); });
    OutputTree& tree = *tree_made;
    bool all = archive.directory.refused.empty();
    for (const models::RefusedEntry& e : archive.directory.refused)
        console.write_warning("Velmora: " + path + ": " + e.name + ": " + e.reason);
    for (const models::ArchiveEntry& e : archive.directory.entries) {
        try {
            std::vector<std::uint8_t> stored(static_cast<std::size_t>(e.stored_size()));
            archive.input->read_at(e.filepos, stored.data(), stored.size());
            const std::vector<std::uint8_t> data = models::decode_entry(e, stored.data(), stored.size());
            tree.write(e.name, data.data(), data.size());
        } catch (const Error& error) {
            // A damaged entry or a failed write stops nothing but this entry.
            console.write_warning("Velmora: " + path + ": " + e.name + ": " + error.what());
            all = false;
            continue;
        }
        console.write_line(e.name);
    }
    tree.flush();
    return all;
}

}  // namespace port
