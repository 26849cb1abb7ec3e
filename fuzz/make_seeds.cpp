// Writes the seed corpora of the fuzz targets into the folders named by its arguments: the
// models alone for the conversion, and each model with arguments for the whole program; then,
// when two more folders are named, archives for the archive target and skins (a byte for the
// format, then the file) for the image target.
#include <cstdio>
#include <string>

#include "model_maker.h"
#include "port.h"
#include "program_input.h"
#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return 2;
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
    if (argc == 5) {
        const std::string archive_dir = argv[3], image_dir = argv[4];
        // A small model of the game's kind: surfaces (one hidden), two uv frames, high normals.
        model_maker::ModelShape game;
        game.vertices = 6;
        game.triangles = 4;
        game.commands = 2;
        game.frames = 2;
        game.skins = {"skins/a.wal", "skins/b.bmp"};
        game.surfaces = {{"s_body", 0, 0, 16, 16, 1}, {"hp_gun", 0x40, 1, 8, 8, 2}};
        game.high_normal_every = 2;
        const models::Image picture = model_maker::make_picture(6, 5, 3);
        const std::vector<model_maker::ArchiveFile> files = {{"models/e1/a.dkm", model_maker::make_model(game), true},
                                                             {"skins/a.wal", model_maker::make_wal(picture), false},
                                                             {"Models/E1/A.dkm", {0, 0, 0, 1, 2, 3, 0}, true},
                                                             {"models/three.dkm", models[1], false}};
        int a = 0;
        for (const models::ArchiveKind kind : {models::ArchiveKind::Daikatana, models::ArchiveKind::Quake})
            test_support::write_file(archive_dir + "/seed-" + std::to_string(a++),
                                     model_maker::make_archive(kind, files));
        const std::vector<std::uint8_t> skins[] = {model_maker::make_wal(picture),
                                                   model_maker::make_bmp(picture, 8, false),
                                                   model_maker::make_bmp(picture, 24, true),
                                                   model_maker::make_tga(picture, 24, false, false),
                                                   model_maker::make_tga(picture, 32, true, true),
                                                   models::encode_pcx(picture)};
        const std::uint8_t format[] = {0, 1, 1, 2, 2, 3};
        int k = 0;
        for (const auto& skin : skins) {
            std::vector<std::uint8_t> input = {format[k]};
            input.insert(input.end(), skin.begin(), skin.end());
            test_support::write_file(image_dir + "/seed-" + std::to_string(k++), input);
        }
        std::printf("%d archives and %d skins as seeds in %s and %s\n", a, k, archive_dir.c_str(), image_dir.c_str());
    }
    return 0;
}
