// The benchmark's game, as the model maker makes one: 300 models of the game's sizes, each
// with its WAL skin, in the data folder's pak0 to pak9, every second entry compressed.
//
//   velmora_port_game_maker DATA-FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "model_maker.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_port_game_maker DATA-FOLDER\n");
        return 2;
    }
    for (const model_maker::GameArchive& archive : model_maker::make_game(300, 10, 1)) {
        const std::string path = std::string(argv[1]) + "/" + archive.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(archive.bytes.data(), 1, archive.bytes.size(), f) != archive.bytes.size() ||
            std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
