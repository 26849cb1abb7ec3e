/*
 * Builds the port report's JSON text by hand, with no JSON library. Every string goes through
 * quoted, which copies well-formed multi-byte UTF-8 unchanged and escapes quotes, backslashes,
 * control bytes and malformed bytes. The two place forms, rule_name's fixed names and the number
 * formatting feed model_json, which writes one model with its skins, warnings, differences and
 * console lines. report_json wraps those models in the header, the summary and the refused
 * entries.
 */
#include "ported_game.h"

#include <cstdio>

namespace models {

namespace {

// The length of the UTF-8 character at text[at], or 0 where the bytes there are none.
std::size_t utf8_length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    // The lead byte alone sets the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4,
    // and a continuation byte or 0xF8 and above gives 0.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || at + n > text.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Leads 0xC0 and 0xC1 could only encode code points below 0x80, which already have a one-byte
    // form.
    if (n == 2 && c < 0xC2) return 0;  // an overlong form
    if (n == 3) {
        // Only the top bits matter here, since both bounds fall on multiples of 64. E0 9F gives
        // 0x7C0, an overlong form; ED A0 gives 0xD800, a surrogate; both return 0.
        const unsigned code = ((c & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6);
        if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    }
    if (n == 4) {
        // F0 8F gives 0xF000, below 0x10000, so it is overlong. F4 90 gives 0x110000, past
        // Unicode's last code point, and so does any lead from F5 to F7.
        const unsigned code = ((c & 0x07u) << 18) | ((byte(at + 1) & 0x3Fu) << 12);
        if (code < 0x10000 || code > 0x10FFFF) return 0;
    }
    return n;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_length(text, i);
        // A valid character of two to four bytes is copied whole; a single ASCII byte falls
        // through to the escaping below.
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

// An empty text and an absent one both come out as null.
std::string text_or_null(const std::string& text) { return text.empty() ? "null" : quoted(text); }

// A non-empty archive picks the archive and entry form, and the file is then left out.
std::string place(const std::string& archive, const std::string& entry, const std::string& file) {
    if (!archive.empty()) return "{\"archive\": " + quoted(archive) + ", \"entry\": " + quoted(entry) + "}";
    return "{\"file\": " + quoted(file) + "}";
}

std::string number(double value) {
    char text[32];
    // Seconds keep three decimals, so 1.23456 is written as 1.235.
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

// These names are the report's stable text for each rule. A value outside the listed cases gives
// "unknown".
const char* rule_name(velmora_rule rule) {
    switch (rule) {
        case VELMORA_RULE_FILE_SIZE: return "file_size";
        case VELMORA_RULE_FEW_VERTICES: return "few_vertices";
        case VELMORA_RULE_MANY_VERTICES: return "many_vertices";
        case VELMORA_RULE_FEW_TEXCOORDS: return "few_texcoords";
        case VELMORA_RULE_NO_TRIANGLES: return "no_triangles";
        case VELMORA_RULE_FORMAT_TRIANGLES: return "format_triangles";
        case VELMORA_RULE_Q2PRO_TRIANGLES: return "q2pro_triangles";
        case VELMORA_RULE_NO_FRAMES: return "no_frames";
        case VELMORA_RULE_FORMAT_FRAMES: return "format_frames";
        case VELMORA_RULE_Q2PRO_FRAMES: return "q2pro_frames";
        case VELMORA_RULE_SKIN_HEIGHT: return "skin_height";
        case VELMORA_RULE_SKIN_SIZE: return "skin_size";
        case VELMORA_RULE_FRAMESIZE_SMALL: return "framesize_small";
        case VELMORA_RULE_FRAMESIZE_ALIGNMENT: return "framesize_alignment";
        case VELMORA_RULE_FRAMESIZE_LARGE: return "framesize_large";
        case VELMORA_RULE_TRIANGLE_VERTICES: return "triangle_vertices";
        case VELMORA_RULE_TRIANGLE_TEXCOORDS: return "triangle_texcoords";
        case VELMORA_RULE_GL_VERTICES: return "gl_vertices";
        case VELMORA_RULE_NO_TRIANGLE_INSIDE: return "no_triangle_inside";
        case VELMORA_RULE_INDEX_PAIRS: return "index_pairs";
        case VELMORA_RULE_Q2PRO_MEMORY: return "q2pro_memory";
        case VELMORA_RULE_SKIN_NAME_CUT: return "skin_name_cut";
        case VELMORA_RULE_SKIN_NAME_ABSOLUTE: return "skin_name_absolute";
        case VELMORA_RULE_GL_COMMAND_REFUSED: return "gl_command_refused";
        case VELMORA_RULE_SKIN_NAME_BACKSLASH: return "skin_name_backslash";
    }
    return "unknown";
}

std::string model_json(const ModelRecord& r) {
    std::string j = "{";
    // A negative drawn_skin is written as null rather than as a number.
    j += "\"game_path\": " + quoted(r.game_path) + ", \"source\": " + place(r.archive, r.entry, r.file) +
         ", \"output\": " + quoted(r.output) + ", \"status\": " + (r.ported ? "\"ported\"" : "\"failed\"") +
         ", \"error\": " + text_or_null(r.error) + ",\n     \"version\": " + std::to_string(r.version) +
         ", \"vertices\": " + std::to_string(r.vertices) + ", \"triangles\": " + std::to_string(r.triangles) +
         ", \"hidden_triangles_left_out\": " + std::to_string(r.hidden_triangles) +
         ", \"frames\": " + std::to_string(r.frames) + ", \"normals_replaced\": " + std::to_string(r.normals_replaced) +
         ", \"skinwidth\": " + std::to_string(r.skinwidth) + ", \"skinheight\": " + std::to_string(r.skinheight) +
         ", \"drawn_skin\": " + (r.drawn_skin >= 0 ? std::to_string(r.drawn_skin) : "null") + ",\n     \"skins\": [";
    for (std::size_t i = 0; i < r.skins.size(); ++i) {
        const SkinRecord& s = r.skins[i];
        // The first element opens on a new line and each later one is preceded by a comma, so no
        // trailing comma is ever written.
        j += (i ? ",\n       {" : "\n       {");
        j += "\"name\": " + quoted(s.name) + ", \"md2_name\": " + quoted(s.md2_name) +
             ", \"found\": " + (s.found ? place(s.archive, s.entry, s.file) : "null") +
             ", \"width\": " + std::to_string(s.image.width) + ", \"height\": " + std::to_string(s.image.height) +
             ", \"written\": " + (s.written ? "true" : "false") + ", \"output\": " + text_or_null(s.output) +
             ", \"note\": " + text_or_null(s.image.note) + ", \"error\": " + text_or_null(s.error) + "}";
    }
    j += "],\n     \"warnings\": [";
    for (std::size_t i = 0; i < r.warnings.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"rule\": " + std::to_string(static_cast<int>(r.warnings[i].rule)) +
             ", \"name\": " + quoted(rule_name(r.warnings[i].rule)) +
             ", \"message\": " + quoted(r.warnings[i].message) + "}";
    j += "],\n     \"differences\": [";
    for (std::size_t i = 0; i < r.differences.size(); ++i) j += (i ? ", " : "") + quoted(r.differences[i]);
    j += "], \"console_lines\": [";
    for (std::size_t i = 0; i < r.console_lines.size(); ++i) j += (i ? ", " : "") + quoted(r.console_lines[i]);
    j += "]}";
    return j;
}

std::string report_json(const Report& report) {
    // The report's own format version is fixed at 1 and does not depend on the run.
    std::string j = "{\n  \"report\": \"velmora port\",\n  \"version\": 1,\n";
    j += "  \"output\": " + quoted(report.output) + ",\n  \"sources\": [";
    for (std::size_t i = 0; i < report.sources.size(); ++i) j += (i ? ", " : "") + quoted(report.sources[i]);
    j += "],\n  \"skin_format\": " + quoted(report.skin_format) + ",\n";
    const PortTally& t = report.tally;
    j += "  \"summary\": {\"models_ported\": " + std::to_string(t.models_ported) +
         ", \"models_with_warnings\": " + std::to_string(t.models_with_warnings) +
         ", \"models_failed\": " + std::to_string(t.models_failed) +
         ", \"skins_written\": " + std::to_string(t.skins_written) +
         ", \"skins_missing\": " + std::to_string(t.skins_missing) +
         ", \"skins_unreadable\": " + std::to_string(t.skins_unreadable) +
         ", \"entries_refused\": " + std::to_string(t.entries_refused) + ", \"seconds\": " + number(t.seconds) + "},\n";
    j += "  \"models\": [";
    for (std::size_t m = 0; m < report.models.size(); ++m)
        j += (m ? ",\n    " : "\n    ") + model_json(report.models[m]);
    // With no models the array closes right away as "[]". Otherwise the closing bracket goes on
    // its own indented line.
    j += report.models.empty() ? "],\n" : "\n  ],\n";
    j += "  \"refused\": [";
    for (std::size_t i = 0; i < report.refused.size(); ++i) {
        const Refusal& f = report.refused[i];
        j += (i ? ",\n    " : "\n    ");
        j += "{\"archive\": " + quoted(f.archive) + ", \"name\": " + quoted(f.name) +
             ", \"reason\": " + quoted(f.reason) + "}";
    }
    // The refused list closes the same way, and then the outer object and a final newline end the
    // text.
    j += report.refused.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return j;
}

}  // namespace models
