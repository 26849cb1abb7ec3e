// Throughput of the record conversions beside memcpy of the same bytes, in one run, at a
// size that stays in cache and a size far beyond the last-level cache. Prints each
// conversion's bandwidth as a fraction of memcpy's, against its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "byte_order.h"
#include "library_internals.h"
#include "model_maker.h"
#include "models.h"

namespace {

constexpr std::int64_t VERTICES = 3000;  // a real model's frame
constexpr std::int64_t DKM_FRAME = models::FRAME_HEADER_SIZE + models::PACKED_VERTEX_SIZE * VERTICES;
constexpr std::int64_t MD2_FRAME = models::FRAME_HEADER_SIZE + models::MD2_VERTEX_SIZE * VERTICES;

// Cache-resident: 256 KiB of input. Memory-resident: 2 GiB, well past this machine's caches.
std::int64_t frames_for(std::int64_t bytes) { return std::max<std::int64_t>(1, bytes / DKM_FRAME); }

struct Frames {
    std::vector<std::uint8_t> in, out;
    explicit Frames(std::int64_t count)
        : in(static_cast<std::size_t>(count * DKM_FRAME)), out(static_cast<std::size_t>(count * DKM_FRAME)) {
        model_maker::ModelShape shape;
        shape.frames = 1;
        shape.vertices = static_cast<std::int32_t>(VERTICES);
        const auto model = model_maker::make_model(shape);
        const std::uint8_t* frame = model.data() + models::load_dkm_header(model.data()).ofs_frames;
        for (std::int64_t f = 0; f < count; ++f) std::memcpy(&in[f * DKM_FRAME], frame, DKM_FRAME);
        std::memset(out.data(), 0, out.size());  // no page faults inside the timing
    }
};

void set_counters(benchmark::State& state, std::int64_t bytes, std::int64_t vertices) {
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * vertices), benchmark::Counter::kIsRate);
}

void BM_convert_frame(benchmark::State& state) {
    const std::int64_t count = frames_for(state.range(0));
    Frames frames(count);
    for (auto _ : state) {
        for (std::int64_t f = 0; f < count; ++f)
            models::convert_frame(&frames.in[f * DKM_FRAME], &frames.out[f * MD2_FRAME], VERTICES);
        benchmark::ClobberMemory();
    }
    set_counters(state, count * DKM_FRAME, count * VERTICES);
}

void BM_memcpy_frames(benchmark::State& state) {
    const std::int64_t count = frames_for(state.range(0));
    Frames frames(count);
    for (auto _ : state) {
        std::memcpy(frames.out.data(), frames.in.data(), static_cast<std::size_t>(count * DKM_FRAME));
        benchmark::ClobberMemory();
    }
    set_counters(state, count * DKM_FRAME, count * VERTICES);
}

// A GL command list of strips and fans of 3 to 40 vertices, as the run supplies it.
std::vector<std::uint8_t> gl_list(std::int64_t bytes, std::int64_t& words) {
    std::vector<std::uint8_t> list;
    std::uint32_t k = 0;
    while (static_cast<std::int64_t>(list.size()) + 4 * (3 + 3 * 40) + 4 < bytes) {
        const std::int32_t n = 3 + static_cast<std::int32_t>((k++ * 7) % 38);
        const std::size_t at = list.size();
        list.resize(at + 4 * static_cast<std::size_t>(3 + 3 * n));
        models::store_i32_le(&list[at], k % 2 ? n : -n);
        for (std::int32_t i = 3; i < 3 + 3 * n; ++i) models::store_u32_le(&list[at + 4 * i], k + i);
    }
    list.resize(list.size() + 4, 0);
    words = static_cast<std::int64_t>(list.size() / 4);
    return list;
}

void BM_convert_gl_commands(benchmark::State& state) {
    std::int64_t words = 0;
    const auto in = gl_list(state.range(0), words);
    std::vector<std::uint8_t> out(in.size(), 0);
    std::ostringstream out_text;
    std::istringstream no_input;
    models::StreamConsole console(out_text, no_input);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            models::convert_gl_commands(in.data(), static_cast<std::int32_t>(words), out.data(), console));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_memcpy_gl_commands(benchmark::State& state) {
    std::int64_t words = 0;
    const auto in = gl_list(state.range(0), words);
    std::vector<std::uint8_t> out(in.size(), 0);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// An output buffer made once and reused, so that only the conversion's own work is timed.
class ReusedSink final : public models::ModelSink {
public:
    explicit ReusedSink(std::size_t capacity) : bytes_(capacity, 0) {}
    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        std::memcpy(bytes_.data() + offset, data, size);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// The whole conversion in memory, on models of real proportions from 2 MiB to 1 GiB: the
// program's own cost, without process start-up or the disk.
void BM_convert_model(benchmark::State& state) {
    const auto version = static_cast<std::int32_t>(state.range(0));
    const std::int64_t mib = state.range(1);
    const auto model = model_maker::make_model(model_maker::real_proportions(version, mib));
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);
    ReusedSink sink(model.size() + 4096);
    models::ConversionContext context;  // its buffers made once, as the program makes them once a run
    for (auto _ : state) {
        models::MemorySource source(model.data(), model.size());
        benchmark::DoNotOptimize(context.convert(source, sink, version, models::SkinSettings{}, console));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(model.size()));
}

BENCHMARK(BM_convert_model)
    ->ArgsProduct({{1, 2}, {2, 16, 64, 256, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

constexpr std::int64_t CACHE = 256 << 10;
constexpr std::int64_t MEMORY = std::int64_t{2} << 30;

BENCHMARK(BM_convert_frame)->Arg(CACHE)->Arg(MEMORY)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_memcpy_frames)->Arg(CACHE)->Arg(MEMORY)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_convert_gl_commands)->Arg(CACHE)->Arg(MEMORY / 4)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_memcpy_gl_commands)->Arg(CACHE)->Arg(MEMORY / 4)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's bandwidth for the summary. Its lines go to logs: no colour codes, and the
// machine's context without the library's warning that it was built as DEBUG, which is said
// of Debian's build of Google Benchmark itself (its own code has no NDEBUG), not of the code
// measured here, which is optimised.
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> bandwidth;

    bool ReportContext(const Context& context) override {
        std::ostream& errors = GetErrorStream();
        std::ostringstream text;
        SetErrorStream(&text);
        const bool reported = ConsoleReporter::ReportContext(context);
        SetErrorStream(&errors);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);)
            if (line.find("Library was built as DEBUG") == std::string::npos) errors << line << '\n';
        return reported;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            std::string name = run.benchmark_name();
            name = name.substr(0, std::min(name.find("/min_time"), name.find("/iterations")));
            if (it != run.counters.end()) bandwidth[name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    std::printf("\n%-40s %12s %12s %8s %s\n", "conversion / size", "GB/s", "memcpy GB/s", "ratio", "target");
    const auto row = [&](const char* name, const char* conversion, const char* copy, std::int64_t size, double target) {
        const std::string arg = "/" + std::to_string(size);
        const auto a = recorder.bandwidth.find(std::string(conversion) + arg);
        const auto b = recorder.bandwidth.find(std::string(copy) + arg);
        if (a == recorder.bandwidth.end() || b == recorder.bandwidth.end()) return;
        const double ratio = a->second / b->second;
        std::printf("%-40s %12.2f %12.2f %8.2f %s\n", name, a->second / 1e9, b->second / 1e9, ratio,
                    target > 0 ? (ratio >= target ? ">= 0.50: met" : ">= 0.50: MISSED") : "-");
    };
    row("convert_frame, cache-resident", "BM_convert_frame", "BM_memcpy_frames", CACHE, 0);
    row("convert_frame, memory-resident", "BM_convert_frame", "BM_memcpy_frames", MEMORY, 0.5);
    row("convert_gl_commands, cache-resident", "BM_convert_gl_commands", "BM_memcpy_gl_commands", CACHE, 0);
    row("convert_gl_commands, memory-resident", "BM_convert_gl_commands", "BM_memcpy_gl_commands", MEMORY / 4, 0);

    // The conversion streams through two fixed buffers, so the time per byte holds still once
    // process-like fixed costs (the buffers, the first touch of the output) are paid.
    std::printf("\nWhole conversion in memory, time per input byte from 2 MiB to 1 GiB (no target)\n");
    for (int version : {1, 2}) {
        double low = 1e300, high = 0;
        std::printf("v%d:", version);
        for (int mib : {2, 16, 64, 256, 1024}) {
            const auto it =
                recorder.bandwidth.find("BM_convert_model/" + std::to_string(version) + "/" + std::to_string(mib));
            if (it == recorder.bandwidth.end()) continue;
            const double ns_per_byte = 1e9 / it->second;
            low = std::min(low, ns_per_byte);
            high = std::max(high, ns_per_byte);
            std::printf(" %d MiB %.3f ns;", mib, ns_per_byte);
        }
        if (high > 0) std::printf(" largest / smallest %.2f\n", high / low);
    }
    return 0;
}
