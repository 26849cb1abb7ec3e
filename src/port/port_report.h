// The port's report written: its text is the library's (ported_game.h), which the page
// writes too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_system.h"
#include "game_files.h"
#include "game_port.h"
#include "models.h"
#include "ported_game.h"

namespace port {

using models::ImageInfo;
using models::ModelRecord;
using models::Report;
using models::report_json;
using models::rule_name;
using models::SkinRecord;

// The report written to path as every output is (a new file, flushed and renamed over it),
// links on the way followed as the kernel lets the caller follow them.
void write_report(files::FileSystem& files, const std::string& path, const Report& report);

}  // namespace port
