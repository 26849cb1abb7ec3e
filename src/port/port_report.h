// The port's report: what became of every model and skin, and of every entry refused, as
// JSON of the schema in docs/port-report.schema.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_system.h"
#include "game_files.h"
#include "game_port.h"
#include "models.h"

namespace port {

struct ImageInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string note;  // how it was written differently from what was asked, or empty
};

struct SkinRecord {
    std::string name;      // as the model names it
    std::string md2_name;  // as the MD2 names it
    bool found = false;
    std::string archive, entry, file;  // where it was found: an archive's entry, or a file
    ImageInfo image;
    std::string output;  // the file written, or empty
    bool written = false;
    std::string error;
};

struct ModelRecord {
    std::string game_path;
    std::string output;
    std::string archive, entry, file;  // its source
    bool ported = false;
    std::string error;
    std::int32_t version = 0;
    std::int32_t vertices = 0;
    std::int32_t triangles = 0;
    std::int32_t hidden_triangles = 0;
    std::int32_t frames = 0;
    std::int64_t normals_replaced = 0;
    std::int32_t skinwidth = 0;
    std::int32_t skinheight = 0;
    std::int32_t drawn_skin = -1;
    std::vector<velmora::Warning> warnings;
    std::vector<std::string> differences;
    std::vector<std::string> console_lines;
    std::vector<SkinRecord> skins;
};

struct Report {
    std::string output;
    std::vector<std::string> sources;
    std::string skin_format;
    std::vector<ModelRecord> models;
    std::vector<Refusal> refused;
    PortTally tally;
};

// The report's text. Names are bytes: valid UTF-8 stays as it is, and any other byte is given
// as the character of its value (U+0080 to U+00FF), so that the text is always valid JSON.
std::string report_json(const Report& report);

// The report written to path as every output is (a new file, flushed and renamed over it),
// links on the way followed as the kernel lets the caller follow them.
void write_report(files::FileSystem& files, const std::string& path, const Report& report);

// The name of a rule in the report ("skin_size"), stable as the rule's number is.
const char* rule_name(velmora_rule rule);

}  // namespace port
