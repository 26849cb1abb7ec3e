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
#include "ported_game.h"

namespace port {

using models::SkinFormat;

struct PortOptions {
    std::vector<std::string> sources;  // in order: a later one wins for the same game path
    std::string output;                // the mod folder, made when missing
    std::string report;                // the JSON report's file; empty for none
    unsigned threads = 0;              // 0: one per core
    SkinFormat skins = SkinFormat::Tga;
};

using models::PortTally;

// The bound of the converted results that wait for the writer: with one entry of at most
// models::MAX_ENTRY_SIZE in the hands of each thread, the port's memory.
constexpr std::int64_t RESULT_QUEUE_BYTES = std::int64_t{64} << 20;

// Ports the sources into options.output: a line per model on console, in game-path order,
// failures and warnings as console warnings, naming their model or entry; the report when
// asked for. The summary line is the caller's (summary_line), so that several ports can share
// one. Raises for what stops the whole port: a source that is not there, an output folder
// that cannot be made or held, a report that cannot be written.
PortTally port_game(const PortOptions& options, files::FileSystem& files, models::Console& console);

using models::summary_line;

// A line per sound entry of the archive: name, size, stored size, "compressed" or "stored",
// separated by tabs. A refused entry gets a warning naming the archive and the entry. Returns
// whether every entry was sound.
bool list_archive(const std::string& archive, files::FileSystem& files, models::Console& console);

// Every sound entry of the archive decoded into output under its own name, a line for each
// on console, a warning for each that cannot be. Returns whether every entry was written.
bool extract_archive(const std::string& archive, const std::string& output, files::FileSystem& files,
                     models::Console& console);

}  // namespace port
