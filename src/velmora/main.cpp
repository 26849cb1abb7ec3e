// Binds the program to its process: argument words, the console, the exit status. The only
// place that catches an error.
#include <new>
#include <string>
#include <vector>

#include "driver.h"
#include "file_system.h"
#include "platform_process.h"

namespace {

// The report belongs on standard output; when that cannot take it, standard error still
// tells the user why the program stopped.
// The report names the program's file, not the word it was started by ("VELMORA.EXE", a link).
// An error whose report alone leaves the user guessing adds its cause on standard error.
int report(models::Console& console, const models::Error& error, const std::string& typed) {
    const std::vector<std::string> lines = program::fatal_report_lines(error, platform::program_file_name(typed));
    const std::string refused = program::refusal_line(error);  // which file, and why, for people
    if (!refused.empty()) console.write_warning(refused);
    if (const auto* explained = dynamic_cast<const files::EInOutErrorWithCause*>(&error))
        console.write_warning("Velmora: " + explained->cause());
    try {
        for (const std::string& line : lines) console.write_line(line);
    } catch (const models::Error&) {
        for (const std::string& line : lines) console.write_warning(line);
    }
    return 1;
}

int run(models::Console& console, const std::vector<std::string>& words) {
    const std::string program = words.empty() ? std::string() : words[0];
    try {
        const std::vector<std::string> arguments(words.begin() + (words.empty() ? 0 : 1), words.end());
        return program::run_velmora(arguments, console, files::platform_files());
    } catch (const program::ENotAModel& error) {
        console.write_warning(std::string("Velmora: ") + error.what());  // standard output stays as it is
        return 1;
    } catch (const models::Error& error) {
        return report(console, error, program);
    } catch (const std::bad_alloc&) {
        return report(console, models::EOutOfMemory("Out of memory"), program);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::install_stop_cleanup();
    models::Console& console = platform::console();
    const int status = run(console, platform::command_line_arguments(argc, argv));
    // A console window opened for this run alone closes with it, and its lines with it.
    platform::hold_own_console(console);
    return status;
}
