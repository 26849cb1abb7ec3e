// The port of a whole game into a Quake 2 mod folder, and the two archive commands beside it.
//
// Models and skins are converted in memory on worker threads, each with its own library
// context; their files are written on the calling thread alone, in game-path order, so that
// the stop handler's one new file is always the last one made and standard output comes in
// the same order whatever the number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_system.h"
#include "models.h"

namespace port {

enum class SkinFormat { Tga, Pcx, None };

struct PortOptions {
    std::vector<std::string> sources;  // in order: a later one wins for the same game path
    std::string output;                // the mod folder, made when missing
    std::string report;                // the JSON report's file; empty for none
    unsigned threads = 0;              // 0: one per core
    SkinFormat skins = SkinFormat::Tga;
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

// The bound of the converted results that wait for the writer: with one entry of at most
// models::MAX_ENTRY_SIZE in the hands of each thread, the port's memory.
constexpr std::int64_t RESULT_QUEUE_BYTES = std::int64_t{64} << 20;

// Ports the sources into options.output: a line per model on console, in game-path order,
// failures and warnings as console warnings, naming their model or entry; the report when
// asked for. The summary line is the caller's (summary_line), so that several ports can share
// one. Raises for what stops the whole port: a source that is not there, an output folder
// that cannot be made or held, a report that cannot be written.
PortTally port_game(const PortOptions& options, files::FileSystem& files, models::Console& console);

// "312 models ported (14 with Quake 2 warnings), 2 failed (...); 287 skins written, 3 missing
// (...); 1.2 s", the failed and missing named; ", 1 unreadable (...)" after the missing when a
// skin was found but could not be read.
std::string summary_line(const PortTally& tally);

// A line per sound entry of the archive: name, size, stored size, "compressed" or "stored",
// separated by tabs. A refused entry gets a warning naming the archive and the entry. Returns
// whether every entry was sound.
bool list_archive(const std::string& archive, files::FileSystem& files, models::Console& console);

// Every sound entry of the archive decoded into output under its own name, a line for each
// on console, a warning for each that cannot be. Returns whether every entry was written.
bool extract_archive(const std::string& archive, const std::string& output, files::FileSystem& files,
                     models::Console& console);

}  // namespace port
