/*
 * Writes the report's JSON text to path as a new output file that is committed under its name.
 * When the file system allows it, the folder that receives the report is held before the file is
 * made and flushed after the commit.
 */
#include "port_report.h"

#include <cstdio>

#include "model_files.h"

namespace port {

void write_report(files::FileSystem& files, const std::string& path, const Report& report) {
    const std::string text = report_json(report);
    files::ResolvedTarget target = files::followed_target(files, path);
    files::FolderHandle flushable{};
    const bool flush = files.hold_for_flush(target.folder.get(), flushable);
    const files::HeldFolder flush_hold = flush ? files::HeldFolder(files, flushable) : files::HeldFolder();
    files::OutputFile output(files, target.folder.get(), target.name);
    output.write_at(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    output.commit();
    // The flush runs while flush_hold still holds the handle, which lasts until the function
    // returns.
    if (flush) files.flush(flushable);
}

}  // namespace port
