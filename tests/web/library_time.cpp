// library_time MODEL [RUNS]: the native library's time for converting MODEL in memory, as the
// page's module converts it (one context for every run, the MD2 file written into a buffer of
// the bound's size, the warnings read), so that the page's tests can print one against the
// other. Prints the median of RUNS runs (3 unless given) in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <velmora/velmora.hpp>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: library_time MODEL [RUNS]\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::perror(argv[1]);
        return 1;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<double> milliseconds;
    try {
        velmora::Context context;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::size_t bound = velmora_output_bound(model.data(), model.size());
            const std::unique_ptr<std::uint8_t[]> md2(new std::uint8_t[bound]);
            std::size_t written = 0;
            const velmora_status status = velmora_convert(context.get(), model.data(), model.size(), md2.get(), bound,
                                                          &written, 256, 256, "m.pcx");
            if (status != VELMORA_OK)
                velmora::raise_status(status, velmora_error_message(context.get()),
                                      velmora_error_number(context.get()));
            const std::vector<std::string> lines = context.console_lines();
            const std::vector<velmora::Warning> warnings = context.warnings();
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    } catch (const velmora::Error& error) {
        std::fprintf(stderr, "library_time: %s: %s\n", error.kind(), error.what());
        return 1;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("%.1f\n", milliseconds[milliseconds.size() / 2]);
    return 0;
}
