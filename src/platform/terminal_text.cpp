// Console lines as a terminal is shown them.
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform_process.h"

namespace platform {

namespace {

// The length of the well-formed UTF-8 character at text[at] (no overlong form, no
// surrogate, nothing beyond U+10FFFF), or 0 where the bytes there are none.
std::size_t character_length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (lead == 0xED) high = 0x9F;  // U+D800 on are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

void escape(std::string& shown, unsigned char byte) {
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    shown += octal;
}

}  // namespace

std::string shown_on_terminal(const std::string& line) {
    std::string shown;
    shown.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x20 || byte == 0x7F) {
            // The escapes of ls -b.
            static const char LETTERS[] = "abtnvfr";
            if (byte >= '\a' && byte <= '\r') {
                shown += '\\';
                shown += LETTERS[byte - '\a'];
            } else {
                escape(shown, byte);
            }
            ++at;
            continue;
        }
        if (byte < 0x80) {
            shown += line[at++];
            continue;
        }
        // Beyond ASCII a character passes, as the terminal shows it, but not the C1 controls
        // U+0080 to U+009F (C2 80 to C2 9F), nor a byte of 0x80 to 0x9F outside a character:
        // terminals take U+009B or the byte 0x9B alone for CSI, as ESC [ is. Any other byte
        // passes as it is.
        const std::size_t length = character_length(line, at);
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(line[at + 1]) <= 0x9F) {
            escape(shown, byte);
            escape(shown, static_cast<unsigned char>(line[at + 1]));
        } else if (length > 0) {
            shown.append(line, at, length);
        } else if (byte <= 0x9F) {
            escape(shown, byte);
        } else {
            shown += line[at];
        }
        at += length > 0 ? length : 1;
    }
    return shown;
}

}  // namespace platform
