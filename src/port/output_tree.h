// The output folder of a port, held from its opening: every folder under it is made and
// entered relative to the folder above it, never through a link, and every file is written
// as the single-file command writes its output (a new file, flushed, renamed over the name).
// Each folder is flushed once, at the end.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_system.h"
#include "model_files.h"

namespace port {

class OutputTree {
public:
    // Holds the folder at path, made when missing (its last part only: the folders that lead
    // to it must be there). Links on the way are followed as the kernel lets the caller
    // follow them (followed_target); the folder itself is never a link's.
    OutputTree(files::FileSystem& files, const std::string& path);

    // Writes bytes to the file at relative, a game path with '/' between its parts, making
    // the folders on the way. EInOutError where it cannot; an earlier write under the same
    // name raises EInvalidArgument, so that no output replaces another of the same run.
    void write(const std::string& relative, const std::uint8_t* data, std::size_t size);

    // Puts the names of every folder written in on the disk.
    void flush();

private:
    files::FolderHandle folder_for(const std::string& relative_folder);

    files::FileSystem& files_;
    std::map<std::string, files::HeldFolder> folders_;  // "" the output folder itself, "models/e1/" below
    std::vector<files::HeldFolder> flushable_;          // taken before anything changes in them
    std::set<std::string> written_;
};

}  // namespace port
