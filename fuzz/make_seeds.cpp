// Writes the fuzzer's seed corpus into the folder named by its argument.
#include <cstdio>
#include <string>

#include "model_maker.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    int n = 0;
    const auto save = [&](const std::vector<std::uint8_t>& bytes) {
        test_support::write_file(dir + "/seed-" + std::to_string(n++), bytes);
    };
    save(test_support::trace_model(1));
    save(test_support::trace_model(2));
    for (std::int32_t version : {1, 2})
        for (bool shuffled : {false, true}) {
            dkm_maker::ModelShape shape;
            shape.version = version;
            shape.shuffled = shuffled;
            shape.frames = shuffled ? 3 : 1;
            shape.vertices = shuffled ? 5 : 9;
            shape.commands = shuffled ? 3 : 1;
            shape.frame_padding = shuffled ? 3 : 0;
            shape.seed = static_cast<std::uint64_t>(n);
            save(dkm_maker::make_model(shape));
        }
    std::printf("%d seeds in %s\n", n, dir.c_str());
    return 0;
}
