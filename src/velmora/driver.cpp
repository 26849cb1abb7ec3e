#include "driver.h"

#include <cstdio>

#include "platform_process.h"

namespace velmora {

using models::Console;

namespace {

void write_usage(Console& console) {
    console.write_line("Usage: \"Velmora filename.dkm [skinWidth skinHeight] [skinName]\"");
    console.write_line("The converted file will be saved as filename.md2");
    console.write_line("If no skin size is specified 256*256 is assumed");
    console.write_line("If no skin file name is specified filename.pcx is used");
}

// The words users try first on either system. A file may bear such a name on Linux, and is
// then what was meant.
bool asks_for_help(const std::string& word) { return word == "/?" || word == "-?" || word == "-h" || word == "--help"; }

bool names_a_file(const std::string& word, files::FileSystem& files) {
    return !files::names_several_files(word) && files.file_exists(word);
}

}  // namespace

void run_velmora(const std::vector<std::string>& arguments, Console& console, files::FileSystem& files) {
    console.write_line("Velmora convert Daikatana models to Quake 2 models");
    if (arguments.empty()) {
        write_usage(console);
        return;
    }
    if (arguments.size() == 1 && (asks_for_help(arguments[0]) || arguments[0] == "--version") &&
        !names_a_file(arguments[0], files)) {
        if (arguments[0] != "--version") write_usage(console);  // the banner is the version
        return;
    }
    if (arguments.size() == 2) {
        console.write_line("Missing skin height.");
        return;
    }

    // the one record of the process, complete before the dispatch
    const models::SkinSettings skin = skin_settings(arguments);
    dispatch_model(arguments[0], skin, console, files);
}

std::string skin_name_argument(const std::vector<std::string>& arguments) {
    if (arguments.size() <= 3) return models::replace_extension(arguments[0], ".pcx");
    if (arguments.size() == 4) return arguments[3];
    return std::string();
}

models::SkinSettings skin_settings(const std::vector<std::string>& arguments) {
    models::SkinSettings skin;
    if (arguments.size() == 3 || arguments.size() == 4) {
        skin.skinWidth = parse_integer(arguments[1]);
        skin.skinHeight = parse_integer(arguments[2]);
    }
    // with five or more arguments the defaults stand, and arguments 2 and later play no part
    if (arguments.size() <= 4) models::set_skin_name(skin, skin_name_argument(arguments));
    return skin;
}

std::vector<std::string> fatal_report_lines(const models::Error& error, const std::string& program_path) {
    std::string program = models::split_path(program_path).name;
    if (program.empty()) program = "Velmora";

    char address[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(address, sizeof address, "0x%08llx",
                  static_cast<unsigned long long>(files::code_offset(error.where())));
    std::string message = error.what();
    if (!message.empty() && message.back() != '.') message += '.';
    return {std::string("Exception ") + error.kind() + " in module " + program + " at " + address + ".", message};
}

std::string refusal_line(const models::Error& error) {
    const auto* denied = dynamic_cast<const files::AccessDenied*>(&error);
    return denied != nullptr ? "Velmora: " + denied->explanation() : std::string();
}

}  // namespace velmora
