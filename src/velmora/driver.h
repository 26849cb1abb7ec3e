// The command-line front end: driver, version dispatch and fatal error report. The program
// has a namespace of its own, program; velmora is the library's public interface
// (include/velmora), which callers outside this tree use.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "file_system.h"
#include "models.h"

namespace program {

// A file that is there but holds no model of a version this program converts. It ends the
// run with exit status 1 and one line on standard error, "Velmora: " and the message, so that
// standard output keeps the lines it has for every other end.
struct ENotAModel : models::Error {
    // quake2_model: the file is an MD2 model, which the message says in so many words.
    ENotAModel(const std::string& path, std::int32_t version, bool quake2_model = false,
               const void* where = models::current_code_address());
    const char* kind() const noexcept override { return "ENotAModel"; }
};

// The skin size arguments' rule, which the library holds for every front end.
using models::parse_integer;

// The whole program but its process bindings: banner, usage, skin settings, dispatch.
// arguments are the words after the program's name. "/?", "-?", "-h" and "--help" as the
// only argument give the usage text and where the manual and the documents are, "--version"
// "Velmora" and the version number after the banner, unless a file of that name exists,
// which is converted. Errors of the single-file command propagate to the caller.
// The port's commands (run_port_command) come first. Returns the exit status.
int run_velmora(const std::vector<std::string>& arguments, models::Console& console, files::FileSystem& files);

// The exit status of a command line that cannot run: an unknown option, a missing -o.
constexpr int USAGE_STATUS = 2;

// The port's commands: --port, --list and --extract as the first word (unless a file of that
// name exists, which the single-file command converts as before), and files dropped together
// (two or more words that all name existing DKM or PAK files, or one PAK file). Nothing for
// any other command line, which is the single-file command's; otherwise the exit status: 0
// when everything was written, 1 when anything failed, USAGE_STATUS for a command line that
// cannot run. Their errors end here, as lines on standard error.
std::optional<int> run_port_command(const std::vector<std::string>& arguments, models::Console& console,
                                    files::FileSystem& files);

// The lines of `Velmora --port --help`.
std::vector<std::string> port_usage();

// The skin settings that one argument, or three and more, give (arguments holds at least one): sizes from arguments 2
// and 3 (EConvertError for a size that is no integer), the name from argument 4 or from argument 1 with ".pcx", or the
// defaults for five or more.
models::SkinSettings skin_settings(const std::vector<std::string>& arguments);

// The skin name that the arguments give (argument 4, or argument 1 with ".pcx"); empty for
// five or more, whose default name is always the same.
std::string skin_name_argument(const std::vector<std::string>& arguments);

// Probes the input and starts the conversion run that matches its version; "File not found: "
// for a name that leads to no file (or to a folder), ENotAModel for a file of any other version.
void dispatch_model(const std::string& path, const models::SkinSettings& skin, models::Console& console,
                    files::FileSystem& files);

// The two lines of the fatal report: "Exception <kind> in module <program> at <address>."
// and the message with its full stop.
std::vector<std::string> fatal_report_lines(const models::Error& error, const std::string& program_path);

// The line for standard error that goes with the report of a refusal, "Velmora: cannot
// replace ogre.md2: it is read-only", as cp tells which file and why; empty for every other error.
std::string refusal_line(const models::Error& error);

}  // namespace program
