// Console lines as a terminal is shown them.
#include <cstdio>
#include <string>

#include "platform_process.h"

namespace files {

std::string shown_on_terminal(const std::string& line) {
    std::string shown;
    shown.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        // The escapes of ls -b; bytes beyond ASCII pass, as the terminal shows their characters.
        static const char LETTERS[] = "abtnvfr";
        if (byte >= '\a' && byte <= '\r') {
            shown += '\\';
            shown += LETTERS[byte - '\a'];
        } else {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            shown += octal;
        }
    }
    return shown;
}

}  // namespace files
