// model_maker: writes a DKM model of the project's own (tools/model_maker.h) to a file.
//
//   model_maker OUTPUT [--version 1|2] [--frames N] [--vertices N] [--triangles N]
//                 [--texcoords N] [--commands N] [--command-vertices N]
//                 [--frame-padding N] [--shuffled] [--seed N] [--size-only]
//   model_maker OUTPUT --real-proportions MIB [--version 1|2] [--seed N] [--copy-aligned]
//   model_maker FOLDER --game MODELS ARCHIVES [--seed N]
//       a game's data folder: pak0.pak to pak<ARCHIVES - 1>.pak in FOLDER, which must exist
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model_maker.h"

namespace {

int usage() {
    std::fputs(
        "usage: model_maker OUTPUT [--version 1|2] [--frames N] [--vertices N] [--triangles N]\n"
        "       [--texcoords N] [--commands N] [--command-vertices N] [--frame-padding N]\n"
        "       [--shuffled] [--seed N] [--size-only]\n"
        "       model_maker OUTPUT --real-proportions MIB [--version 1|2] [--seed N] [--copy-aligned]\n"
        "       model_maker FOLDER --game MODELS ARCHIVES [--seed N]\n",
        stderr);
    return 2;
}

// Parses the whole text as base 10 and accepts it only inside [low, high]: "12x" stops end at 'x',
// "" leaves end at text, and an overflow sets errno, so each of these fails. value is written even
// when it fails.
bool number(const char* text, long long low, long long high, long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == 0 && value >= low && value <= high;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    // fclose runs even after a short write, so the file is closed before either failure is
    // reported with perror.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    // -1 marks a mode that was not asked for; --game, when given, wins over every other option.
    long long game_models = -1, game_archives = -1;
    model_maker::ModelShape shape;
    long long real_mib = -1;  // a model of real proportions, of about this many MiB
    bool size_only = false;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--shuffled") {
            shape.shuffled = true;
            continue;
        }
        if (arg == "--copy-aligned") {
            shape.copy_aligned = true;
            continue;
        }
        if (arg == "--size-only") {
            size_only = true;
            continue;
        }
        // Any argument not starting with "--" is the output path or folder, and a second one is
        // refused.
        if (arg.rfind("--", 0) != 0) {
            if (output) return usage();
            output = argv[i];
            continue;
        }
        long long v = 0;
        if (arg == "--game") {
            // --game takes two numbers: models from 0 to 100000 and archives from 1 to 1000.
            if (i + 2 >= argc || !number(argv[i + 1], 0, 100000, game_models) ||
                !number(argv[i + 2], 1, 1000, game_archives))
                return usage();
            i += 2;
            continue;
        }
        // Every other option takes one value from 0 to 2147483647. i moves past the value before
        // the name is matched, so an unknown option also uses up its value and then ends in usage.
        if (i + 1 >= argc || !number(argv[++i], 0, 2147483647, v)) return usage();
        const auto n = static_cast<std::int32_t>(v);
        // A --version other than 1 or 2 matches no branch below and so ends in usage.
        if (arg == "--version" && (v == 1 || v == 2)) shape.version = n;
        else if (arg == "--frames") shape.frames = n;
        else if (arg == "--vertices") shape.vertices = n;
        else if (arg == "--triangles") shape.triangles = n;
        else if (arg == "--texcoords") shape.texcoords = n;
        else if (arg == "--commands") shape.commands = n;
        else if (arg == "--command-vertices") shape.command_vertices = n;
        else if (arg == "--frame-padding") shape.frame_padding = n;
        else if (arg == "--seed") shape.seed = static_cast<std::uint64_t>(v);
        else if (arg == "--real-proportions") real_mib = v;
        else return usage();
    }
    // Game mode uses only the seed of the shape options, treats output as an existing folder and
    // joins each archive name to it with "/".
    if (game_models >= 0) {
        if (!output) return usage();
        for (const auto& archive : model_maker::make_game(static_cast<std::int32_t>(game_models),
                                                          static_cast<std::int32_t>(game_archives), shape.seed))
            if (!write_file(std::string(output) + "/" + archive.name, archive.bytes)) return 1;
        return 0;
    }
    // The real shape replaces every option given, except the version, seed and copy_aligned. With
    // --real-proportions 64 --frames 10, for example, the frame count comes from real_proportions
    // and not from the 10.
    if (real_mib >= 0) {
        model_maker::ModelShape real = model_maker::real_proportions(shape.version, real_mib);
        real.seed = shape.seed;
        real.copy_aligned = shape.copy_aligned;
        shape = real;
    }
    // Size-only needs no output path and skips the 2 GiB check below.
    if (size_only) {
        std::printf("%llu\n", static_cast<unsigned long long>(model_maker::model_size(shape)));
        return 0;
    }
    if (!output) return usage();
    // The size is checked before make_model runs, so an oversized shape is refused without
    // building its bytes.
    if (model_maker::model_size(shape) > 2147483647ULL) {
        std::fputs("model_maker: a model must stay below 2 GiB, as its offsets are 32-bit\n", stderr);
        return 1;
    }
    return write_file(output, model_maker::make_model(shape)) ? 0 : 1;
}
