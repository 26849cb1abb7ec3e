// library_time MODEL [RUNS]: the native library's time for converting MODEL in memory, as the
// page's module converts it, so that the page's tests can print one against the other. Prints
// the median of RUNS runs (3 unless given) in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "models.h"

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
    models::SkinSettings skin;
    models::set_skin_name(skin, models::replace_extension(models::split_path(argv[1]).name, ".pcx"));
    std::vector<double> milliseconds;
    try {
        for (int i = 0; i < runs; ++i) {
            std::ostringstream lines;
            std::istringstream none;
            models::StreamConsole console(lines, none);
            models::Md2Facts facts;
            const auto start = std::chrono::steady_clock::now();
            const std::vector<std::uint8_t> md2 =
                models::convert_model_in_memory(model.data(), model.size(), skin, console, &facts);
            models::quake2_warnings("m.md2", facts);
            milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (md2.empty()) {
                std::fputs("library_time: not a model of version 1 or 2\n", stderr);
                return 1;
            }
        }
    } catch (const models::Error& error) {
        std::fprintf(stderr, "library_time: %s: %s\n", error.kind(), error.what());
        return 1;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("%.1f\n", milliseconds[milliseconds.size() / 2]);
    return 0;
}
