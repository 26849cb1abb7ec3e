// The library in a program of its own, against the program and against memcpy:
//
// - a batch: 1,000 models of 64 KiB converted by the library on two threads, each thread with
//   a context of its own, against 1,000 runs of the program, two at a time; the library in
//   memory alone, then reading and writing the files: without a flush, flushed once at the
//   end (every file on the disk, as after the program's runs), and each file flushed and
//   renamed over its target as the program does it;
// - in memory, side by side round after round: a 256 MiB model of each version converted into
//   a buffer, against a memcpy of the same bytes; and the version-2 vertex loop over 256 MiB of
//   packed vertices against a memcpy of them.
//
//   velmora_library_bench PROGRAM WORK-FOLDER
//   velmora_library_bench --in-memory          (the side-by-side part alone)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "velmora/velmora.hpp"

#include "library_internals.h"
#include "model_maker.h"
#include "models.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int MODELS = 1000;
constexpr int THREADS = 2;
constexpr std::size_t MODEL_BYTES = 64 << 10;

double seconds_of(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "library bench: %s\n", what.c_str());
    std::exit(1);
}

// A model of about 64 KiB: both versions, shapes that vary from one to the next.
Bytes small_model(int i) {
    model_maker::ModelShape s;
    s.version = 1 + i % 2;
    s.vertices = 200 + (i * 37) % 300;
    s.triangles = 2 * s.vertices;
    s.texcoords = s.vertices;
    s.commands = 10 + i % 20;
    s.command_vertices = 20;
    s.seed = static_cast<std::uint64_t>(i) + 1;
    s.frames = 1;
    while (model_maker::model_size(s) < MODEL_BYTES) ++s.frames;
    return model_maker::make_model(s);
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size, bool durable) {
    const std::string target = durable ? path + ".new" : path;
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || (durable && fsync(fd) != 0) || close(fd) != 0)
        fail("cannot write " + target);
    if (durable && rename(target.c_str(), path.c_str()) != 0) fail("cannot rename " + target);
}

Bytes read_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) fail("cannot open " + path);
    Bytes bytes(static_cast<std::size_t>(st.st_size));
    if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("cannot read " + path);
    close(fd);
    return bytes;
}

void flush_folder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) fail("cannot flush " + folder);
}

// Runs work(i) for every model on THREADS threads, each taking the next model there is.
void on_threads(const std::function<void(int, velmora::Context&)>& work) {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            velmora::Context context;
            for (int i; (i = next++) < MODELS;) work(i, context);
        });
    for (std::thread& thread : threads) thread.join();
}

std::string name_of(int i) { return "m" + std::to_string(i) + ".dkm"; }
std::string md2_name_of(int i) { return "m" + std::to_string(i) + ".md2"; }

// The program on every model, THREADS runs at a time, each in the models' folder as a user
// would run it; its lines go nowhere (the threads' contexts go unused).
void run_program(const std::string& program, const std::string& folder) {
    on_threads([&](int i, velmora::Context&) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const std::string name = name_of(i);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(name.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) fail("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("the program failed on " + name);
    });
}

void batch(const std::string& program, const std::string& work) {
    const std::string folder = work + "/batch";
    mkdir(folder.c_str(), 0755);
    std::vector<Bytes> models;
    std::size_t bytes = 0;
    for (int i = 0; i < MODELS; ++i) {
        models.push_back(small_model(i));
        bytes += models.back().size();
        write_file(folder + "/" + name_of(i), models.back().data(), models.back().size(), false);
    }
    sync();
    std::printf("Batch: %d models of %.1f KiB on average, %d threads (or %d runs of the program at a time)\n\n", MODELS,
                static_cast<double>(bytes) / MODELS / 1024, THREADS, THREADS);

    const double program_time = seconds_of([&] { run_program(program, folder); });
    std::vector<Bytes> by_program(MODELS);
    for (int i = 0; i < MODELS; ++i) by_program[static_cast<std::size_t>(i)] = read_file(folder + "/" + md2_name_of(i));

    std::vector<Bytes> converted(MODELS);
    const auto skin_of = [](int i) { return "m" + std::to_string(i) + ".pcx"; };
    const double in_memory = seconds_of([&] {
        on_threads([&](int i, velmora::Context& context) {
            const Bytes& m = models[static_cast<std::size_t>(i)];
            const std::string skin = skin_of(i);
            converted[static_cast<std::size_t>(i)] = context.convert(m.data(), m.size(), {256, 256, skin.c_str()});
        });
    });
    for (int i = 0; i < MODELS; ++i)
        if (converted[static_cast<std::size_t>(i)] != by_program[static_cast<std::size_t>(i)])
            fail("the library's bytes of " + name_of(i) + " are not the program's");

    // The library with the files: each model read, converted and written to a new file. Then
    // the batch flushed once, which puts every file on the disk as the program's runs have; or
    // each file flushed and renamed over its target as the program does it, one by one.
    enum class Flush { None, OnceAtTheEnd, EachFile };
    const auto with_files = [&](Flush flush) {
        for (int i = 0; i < MODELS; ++i) unlink((folder + "/" + md2_name_of(i)).c_str());
        sync();
        return seconds_of([&] {
            on_threads([&](int i, velmora::Context& context) {
                const Bytes m = read_file(folder + "/" + name_of(i));
                const std::string skin = skin_of(i);
                const Bytes md2 = context.convert(m.data(), m.size(), {256, 256, skin.c_str()});
                write_file(folder + "/" + md2_name_of(i), md2.data(), md2.size(), flush == Flush::EachFile);
                if (flush == Flush::EachFile) flush_folder(folder);
            });
            if (flush == Flush::OnceAtTheEnd) {
                const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
                if (fd < 0 || syncfs(fd) != 0 || close(fd) != 0) fail("cannot flush the file system of " + folder);
            }
        });
    };
    const double files = with_files(Flush::None);
    const double flushed_once = with_files(Flush::OnceAtTheEnd);
    const double each_flushed = with_files(Flush::EachFile);
    for (int i = 0; i < MODELS; ++i)
        if (read_file(folder + "/" + md2_name_of(i)) != by_program[static_cast<std::size_t>(i)])
            fail("the library's file " + md2_name_of(i) + " is not the program's");

    std::printf("%-66s %10s %10s %s\n", "", "time", "program /", "target");
    std::printf("%-66s %8.3f s\n", "the program, 1000 runs, each file flushed and renamed", program_time);
    const auto row = [&](const char* what, double time, bool target) {
        const double ratio = program_time / time;
        std::printf("%-66s %8.1f ms %9.1f x %s\n", what, time * 1e3, ratio,
                    target ? (ratio >= 5 ? ">= 5: met" : ">= 5: MISSED") : "-");
    };
    row("the library, in memory", in_memory, false);
    row("the library, files read and written", files, false);
    row("the library, files read and written, then flushed all at once", flushed_once, true);
    row("the library, each file flushed and renamed as the program does", each_flushed, false);
    std::printf("\n");
}

// A buffer whose pages are all in place before anything is timed.
Bytes touched(std::size_t size) {
    Bytes b(size);
    std::memset(b.data(), 1, b.size());
    return b;
}

// Each side of a round repeats its work until it has taken at least a few milliseconds, so
// that a small model's rounds measure more than the clock's and the loop's own costs; the
// times shown are per run.
void side_by_side(const char* what, std::size_t bytes, const std::function<void()>& copy,
                  const std::function<void()>& run, double target) {
    constexpr int ROUNDS = 9;
    constexpr double LEAST_ROUND = 0.02;
    copy();
    run();
    int repeats = 1;
    while (seconds_of(copy) * repeats < LEAST_ROUND) repeats *= 2;
    const auto timed = [&](const std::function<void()>& work) {
        return seconds_of([&] {
                   for (int i = 0; i < repeats; ++i) work();
               }) /
               repeats;
    };
    std::vector<double> copies, runs, ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        const double c = timed(copy);
        const double r = timed(run);
        copies.push_back(c);
        runs.push_back(r);
        ratios.push_back(r / c);
    }
    const double gb = static_cast<double>(bytes) / 1e9;
    const double ratio = median(ratios);
    char goal[32] = "-";
    if (target > 0) std::snprintf(goal, sizeof goal, "<= %.2f: %s", target, ratio <= target ? "met" : "MISSED");
    std::printf("%-44s %8.3f ms %6.2f GB/s %8.3f ms %6.2f GB/s %7.2f  %s\n", what, median(copies) * 1e3,
                gb / median(copies), median(runs) * 1e3, gb / median(runs), ratio, goal);
}

void in_memory() {
    std::printf("In memory, side by side: medians of 9 rounds; the ratio is the median of the rounds' ratios\n\n");
    std::printf("%-44s %8s    %6s      %8s    %6s      %7s  %s\n", "", "memcpy", "", "Velmora", "", "ratio", "target");
    velmora::Context context;
    for (const std::int64_t mib : {256, 2})
        for (std::int32_t version : {1, 2}) {
            const Bytes model = model_maker::make_model(model_maker::real_proportions(version, mib));
            Bytes copy = touched(model.size());
            Bytes md2 = touched(velmora_output_bound(model.data(), model.size()));
            std::size_t size = 0;
            const std::string what = "a " + std::to_string(mib) + " MiB model of version " + std::to_string(version);
            side_by_side(
                what.c_str(), model.size(), [&] { std::memcpy(copy.data(), model.data(), model.size()); },
                [&] {
                    if (velmora_convert(context.get(), model.data(), model.size(), md2.data(), md2.size(), &size, 256,
                                        256, nullptr) != VELMORA_OK)
                        fail("the conversion failed");
                },
                version == 1 ? 1.1 : 1.2);
        }
    // The version-2 vertex loop alone, over packed vertices of a real model's frames.
    const std::size_t vertices = (std::size_t{256} << 20) / models::PACKED_VERTEX_SIZE;
    Bytes packed(vertices * models::PACKED_VERTEX_SIZE);
    std::uint32_t random = 1;
    for (std::uint8_t& b : packed) b = static_cast<std::uint8_t>((random = random * 1664525u + 1013904223u) >> 24);
    Bytes copy = touched(packed.size());
    Bytes out = touched(vertices * models::MD2_VERTEX_SIZE);
    const models::VertexKernel kernel = models::fastest_vertex_kernel();
    const char* names[] = {"scalar", "SSE2", "AVX2", "NEON", "AVX-512"};
    const std::string what =
        std::string("256 MiB of packed vertices, the ") + names[static_cast<int>(kernel)] + " loop";
    side_by_side(
        what.c_str(), packed.size(), [&] { std::memcpy(copy.data(), packed.data(), packed.size()); },
        [&] {
            // in pieces as the run hands them over, each well within the processor's cache
            constexpr std::size_t PIECE = models::RUN_BUFFER_SIZE / models::PACKED_VERTEX_SIZE;
            for (std::size_t at = 0; at < vertices; at += PIECE)
                models::convert_packed_vertices(packed.data() + at * models::PACKED_VERTEX_SIZE,
                                                out.data() + at * models::MD2_VERTEX_SIZE,
                                                static_cast<std::int32_t>(std::min(PIECE, vertices - at)), kernel);
        },
        0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--in-memory") == 0) {
        in_memory();
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora_library_bench PROGRAM WORK-FOLDER | --in-memory\n");
        return 2;
    }
    // The program runs in the models' folder: its path must not depend on where this one runs.
    char* program = realpath(argv[1], nullptr);
    if (program == nullptr) fail(std::string("no program ") + argv[1]);
    batch(program, argv[2]);
    std::free(program);
    in_memory();
    return 0;
}
