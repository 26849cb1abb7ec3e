// What every front end of this tree (the program and the page) reads and prints alike, held
// once here: the rules for the words of a command line, and the lines of a conversion, of a
// file that is no model and of the fatal report, as data that each front end prints where
// it prints. models.h includes it; the page includes it alone, beside the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"

namespace models {

// A skin size as the command line gives it: decimal with an optional sign, or '$' and
// hexadecimal digits taken as 32-bit two's complement; leading blanks (code 32 only)
// allowed, nothing after the digits. Anything else raises EConvertError
// "'<text>' is not a valid integer value".
std::int32_t parse_integer(const std::string& text);

// path split behind its last folder separator ('/', '\\' or a drive's ':'): the folder part
// keeps its separator, so folder + name is path again.
struct PathParts {
    std::string folder;
    std::string name;
};
PathParts split_path(const std::string& path);

// Replaces the extension of the file name in path, or appends one; a full stop in a
// directory name ('/', '\\' or ':' after it) never starts the extension.
std::string replace_extension(const std::string& path, const std::string& extension);

// The lines the program writes for warnings about the MD2 file named file_name:
// "Velmora: warning: <file_name>: <message>".
std::vector<std::string> warning_lines(const std::string& file_name, const std::vector<velmora::Warning>& warnings);

// The first line of a conversion on standard output: "Opening files..." for version 1,
// "Opening files" for version 2.
std::string opening_files_line(std::int32_t version);

// Why a file is no model of a version that converts, for standard error behind "Velmora: ":
// a Quake 2 model (quake2_model) in so many words, any other file by its version word.
std::string not_a_model_line(const std::string& path, std::int32_t version, bool quake2_model);

// Why a file of size bytes, fewer than a DKM header's, is no model, for standard error behind
// "Velmora: ".
std::string too_short_line(const std::string& path, std::uint64_t size);

// The two lines of the fatal report: "Exception <kind> in module <module> at <address>." and
// the message with its full stop. address is where the error was raised, as the front end
// tells it (an offset from the program's load address, say); a module of no name is "Velmora".
std::vector<std::string> fatal_report_lines(const Error& error, const std::string& module, std::uintptr_t address);

}  // namespace models
