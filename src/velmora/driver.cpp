/*
 * The command-line front end checks the port's commands first, then prints the banner, then
 * handles an empty command line, a single help or version word, and a missing skin height.
 * Whatever is left becomes skin settings that go to dispatch_model. The skin settings depend only
 * on the number of arguments: sizes come from arguments 2 and 3 when there are three or four, and
 * the name comes from argument 4 or from argument 1 with ".pcx".
 */
#include "driver.h"

#include <string>

#include "platform_process.h"

namespace program {

using models::Console;

namespace {

void write_usage(Console& console) {
    console.write_line("Usage: \"Velmora filename.dkm [skinWidth skinHeight] [skinName]\"");
    console.write_line("The converted file will be saved as filename.md2");
    console.write_line("If no skin size is specified 256*256 is assumed");
    console.write_line("If no skin file name is specified filename.pcx is used");
}

// Where to read on, after the usage that --help shows.
void write_where_to_read(Console& console) {
    console.write_line("The manual: man Velmora, or Velmora.txt beside Velmora.exe on Windows.");
    console.write_line(
        "The documents: README.md and docs/ in the sources, README.md in each release archive, "
        "/usr/share/doc/velmora from the Debian package, share/doc/velmora under the prefix of "
        "make install.");
}

// The words users try first on either system. A file may bear such a name on Linux, and is
// then what was meant.
bool asks_for_help(const std::string& word) { return word == "/?" || word == "-?" || word == "-h" || word == "--help"; }

// A word that the platform reads as naming several files never counts as one file, so existence is
// asked only for a plain name.
bool names_a_file(const std::string& word, files::FileSystem& files) {
    return !platform::names_several_files(word) && files.file_exists(word);
}

}  // namespace

int run_velmora(const std::vector<std::string>& arguments, Console& console, files::FileSystem& files) {
    // A port command ends the run before the banner, so its output never carries the banner line.
    if (const std::optional<int> status = run_port_command(arguments, console, files)) return *status;
    console.write_line("Velmora convert Daikatana models to Quake 2 models");
    if (arguments.empty()) {
        write_usage(console);
        return 0;
    }
    // "--help" or "--version" counts as an option only when it is the sole argument and no file
    // bears that name; otherwise it goes on to dispatch as a file name.
    if (arguments.size() == 1 && (asks_for_help(arguments[0]) || arguments[0] == "--version") &&
        !names_a_file(arguments[0], files)) {
        if (arguments[0] == "--version") {
            console.write_line(std::string("Velmora ") + VELMORA_VERSION_STRING);
        } else {
            write_usage(console);
            write_where_to_read(console);
        }
        return 0;
    }
    // Two arguments are a skin width with no height; the run still ends with status 0 and converts
    // nothing.
    if (arguments.size() == 2) {
        console.write_line("Missing skin height.");
        return 0;
    }

    // the one record of the process, complete before the dispatch
    const models::SkinSettings skin = skin_settings(arguments);
    dispatch_model(arguments[0], skin, console, files);
    return 0;
}

std::string skin_name_argument(const std::vector<std::string>& arguments) {
    // With one to three arguments the name is argument 1 with its extension replaced, e.g.
    // "ogre.dkm" gives "ogre.pcx"; arguments must hold at least one word, which run_velmora makes
    // sure of before calling skin_settings.
    if (arguments.size() <= 3) return models::replace_extension(arguments[0], ".pcx");
    if (arguments.size() == 4) return arguments[3];
    return std::string();
}

models::SkinSettings skin_settings(const std::vector<std::string>& arguments) {
    models::SkinSettings skin;
    // With one argument, or with five or more, the sizes that SkinSettings starts with stand.
    if (arguments.size() == 3 || arguments.size() == 4) {
        skin.skinWidth = parse_integer(arguments[1]);
        skin.skinHeight = parse_integer(arguments[2]);
    }
    // with five or more arguments the defaults stand, and arguments 2 and later play no part
    if (arguments.size() <= 4) models::set_skin_name(skin, skin_name_argument(arguments));
    return skin;
}

std::vector<std::string> fatal_report_lines(const models::Error& error, const std::string& program_path) {
    // Only the name part of the program's path goes into the report, with the code offset of the
    // place where the error was raised.
    return models::fatal_report_lines(error, models::split_path(program_path).name,
                                      platform::code_offset(error.where()));
}

std::string refusal_line(const models::Error& error) {
    // Only an AccessDenied error has a line of its own; every other error gives an empty string,
    // which the caller takes as nothing to write.
    const auto* denied = dynamic_cast<const files::AccessDenied*>(&error);
    return denied != nullptr ? "Velmora: " + denied->explanation() : std::string();
}

}  // namespace program
