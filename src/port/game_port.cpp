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

namespace {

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
    // Looked at quietly: an output folder that cannot be looked at is told below, where it is made.
    try {
        game.leave_out(files.status(options.output));
    } catch (const Error&) {
    }
    for (const std::string& source : options.sources) named(source, [&] { game.add_source(source); });
    std::unique_ptr<OutputTree> tree_made;
    named("the output folder " + options.output,
          [&] { tree_made = std::make_unique<OutputTree>(files, options.output); });
    OutputTree& tree = *tree_made;

    // The lock for a file system that serves one thread at a time, or none.
    std::mutex files_lock;
    std::mutex* const turns = files.concurrent_reads() ? nullptr : &files_lock;
    models::GamePorter porter(game.index(), options.skins,
                              [&](const GameFile& file) { return game.read(file, turns); });
    models::PortRecorder recorder(game.index(), options.output, options.sources, options.skins);
    for (const std::string& line : recorder.refusal_lines()) console.write_warning(line);

    // By the output's name, which is the order of the keys: the same on every run.
    const std::vector<const GameFile*> models_found = porter.models();
    const std::size_t total = models_found.size();

    std::mutex lock;
    std::condition_variable ready;  // a result is in, for the writer
    std::condition_variable room;   // the writer has taken results, for the workers
    std::map<std::size_t, models::ModelResult> done;
    std::int64_t queued_bytes = 0;
    std::size_t next_claim = 0;
    bool stopping = false;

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
            models::ModelResult result = porter.convert(*models_found[index]);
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

    const models::OutputWriter write = [&](const std::string& relative, const std::vector<std::uint8_t>& bytes) {
        tree.write(relative, bytes.data(), bytes.size());
    };
    try {
        for (std::size_t index = 0; index < total; ++index) {
            models::ModelResult result;
            {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [&] { return done.count(index) != 0; });
                auto it = done.find(index);
                result = std::move(it->second);
                done.erase(it);
                queued_bytes -= result.bytes();
            }
            room.notify_all();
            platform::show_progress(std::to_string(index + 1) + "/" + std::to_string(total) + " " +
                                    result.record.game_path);
            models::PortRecorder::ModelLines lines;
            {
                const std::unique_lock<std::mutex> writing =
                    turns ? std::unique_lock<std::mutex>(*turns) : std::unique_lock<std::mutex>();
                lines = recorder.record(result, write);
            }
            for (const std::string& line : lines.warnings) {
                platform::show_progress(std::string());
                console.write_warning(line);
            }
            platform::show_progress(std::string());  // a line of output never follows the progress on its line
            console.write_line(lines.line);
        }
    } catch (...) {
        platform::show_progress(std::string());
        stop_workers();
        throw;
    }
    stop_workers();
    platform::show_progress(std::string());

    for (const std::string& line : recorder.finish()) console.write_warning(line);

    tree.flush();
    PortTally& tally = recorder.tally();
    tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.report.empty()) {
        std::vector<std::string> written;
        for (const std::string& output : recorder.written()) written.push_back(options.output + "/" + output);
        named("the report " + options.report, [&] { refuse_report_over_game(files, options.report, game, written); });
        named("the report " + options.report, [&] { write_report(files, options.report, recorder.report()); });
    }
    return tally;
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
        console.write_fields({e.name, std::to_string(e.filelen), std::to_string(e.stored_size()),
                              e.compressed() ? "compressed" : "stored"});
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
