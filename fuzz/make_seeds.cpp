// Writes the seed corpora of both fuzz targets into the folders named by its arguments: the
// models alone for the conversion, and each model with arguments for the whole program.
#include <cstdio>
#include <string>

#include "model_maker.h"
#include "program_input.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string convert_dir = argv[1], program_dir = argv[2];
    std::vector<std::vector<std::uint8_t>> models = {test_support::three_vertex_model(1),
                                                     test_support::three_vertex_model(2)};
    for (std::int32_t version : {1, 2})
        for (bool shuffled : {false, true}) {
            model_maker::ModelShape shape;
            shape.version = version;
            shape.shuffled = shuffled;
            shape.frames = shuffled ? 3 : 1;
            shape.vertices = shuffled ? 5 : 9;
            shape.commands = shuffled ? 3 : 1;
            shape.frame_padding = shuffled ? 3 : 0;
            shape.seed = models.size();
            models.push_back(model_maker::make_model(shape));
        }
    int n = 0;
    for (const auto& model : models) {
        test_support::write_file(convert_dir + "/seed-" + std::to_string(n), model);
        // the model alone; with sizes and a name; over an older output; with a fault
        const std::vector<std::vector<std::string>> argument_sets = {{"m.dkm"}, {"m.dkm", "128", "64", "skin.pcx"}};
        int k = 0;
        for (const auto& arguments : argument_sets)
            for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{1}}) {
                program_fuzz::ProgramInput in;
                in.flags = flags;
                in.arguments = arguments;
                in.older_output = {'o', 'l', 'd'};
                in.fault_op = static_cast<std::uint8_t>(k * 3);
                in.fault_code = static_cast<std::uint8_t>(k);
                in.model = model;
                test_support::write_file(program_dir + "/seed-" + std::to_string(n) + "-" + std::to_string(k++),
                                         program_fuzz::serialise(in));
            }
        ++n;
    }
    std::printf("%d models as seeds in %s and %s\n", n, convert_dir.c_str(), program_dir.c_str());
    return 0;
}
