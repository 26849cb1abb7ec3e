#include "game_files.h"

#include <algorithm>
#include <cstring>

namespace port {

using files::FileStatus;
using files::FileSystem;
using files::HeldFolder;
using models::EInOutError;
using models::EInvalidArgument;
using models::Error;

namespace {

// As many links as the system itself follows in one name before it gives up.
constexpr int MOST_LINKS = 40;
// Deeper than any game's tree; a folder that holds itself through a bind mount ends here.
constexpr int MOST_DEPTH = 64;

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

}  // namespace

models::ArchiveDirectory read_directory(files::InputFile& input) {
    return models::read_archive(input.size(), [&](std::int64_t offset, std::uint8_t* into, std::size_t size) {
        input.read_at(offset, into, size);
    });
}

HeldFolder held_source_folder(FileSystem& files, const std::string& path) {
    HeldFolder folder(files, files.open_start(path));
    std::vector<std::string> ahead = files.path_names(path).parts;
    std::reverse(ahead.begin(), ahead.end());
    int links = 0;
    while (!ahead.empty()) {
        const std::string part = std::move(ahead.back());
        ahead.pop_back();
        if (part.empty() || part == ".") continue;
        FileSystem::Found found = files.look_up(folder.get(), part, FileSystem::Look::Part);
        HeldFolder entered = found.entered ? HeldFolder(files, found.folder) : HeldFolder();
        if (found.status.kind == FileStatus::Kind::Link) {
            if (++links > MOST_LINKS) throw EInOutError(EInOutError::INVALID_FILENAME);
            const FileSystem::PathNames text = files.path_names(found.link);
            if (text.absolute) folder = HeldFolder(files, files.open_start(found.link));
            ahead.insert(ahead.end(), text.parts.rbegin(), text.parts.rend());
            continue;
        }
        if (found.status.kind == FileStatus::Kind::Missing) throw EInOutError(EInOutError::FILE_NOT_FOUND);
        if (!found.entered) throw EInOutError(EInOutError::INVALID_FILENAME);
        folder = std::move(entered);
    }
    return folder;
}

void Game::add_source(const std::string& source) {
    const FileStatus status = files_.status(source);
    if (status.kind == FileStatus::Kind::Missing) throw EInvalidArgument("The source " + source + " is not there");
    if (status.kind == FileStatus::Kind::Directory) {
        add_folder(source, false);
        return;
    }
    if (status.kind != FileStatus::Kind::Regular)
        throw EInvalidArgument("The source " + source + " is no folder, archive or model file");
    if (has_extension(source, ".dkm")) {
        const models::PathParts split = files_.split_folder(source);
        index_.add_file(split.folder, split.name, source);
        return;
    }
    add_archive(source);
}

bool Game::left_out(const FileStatus& folder) const {
    // A folder whose identity the system does not tell (index 0) is never taken for another.
    return output_.kind == FileStatus::Kind::Directory && folder.kind == FileStatus::Kind::Directory &&
           output_.index != 0 && folder.volume == output_.volume && folder.index == output_.index;
}

void Game::add_folder(const std::string& path, bool data_folder) {
    HeldFolder folder = held_source_folder(files_, path);
    if (left_out(files_.status(folder.get())))
        throw EInvalidArgument("The source " + path +
                               " is the output folder itself: the port would read its own files as the game's");
    std::vector<FileSystem::FolderEntry> listed = files_.list_folder(folder.get());
    // The names as the library's rules for a game's folders take them: a folder, or a file
    // that may be an archive (a link or a device is neither).
    std::vector<std::pair<std::string, bool>> names;
    for (const FileSystem::FolderEntry& entry : listed)
        if (entry.kind == FileStatus::Kind::Regular || entry.kind == FileStatus::Kind::Directory)
            names.emplace_back(entry.name, entry.kind == FileStatus::Kind::Directory);
    // A game folder: its data folder holds the game.
    const std::string data = data_folder ? std::string() : models::data_folder_of(names);
    if (!data.empty()) {
        folder = HeldFolder();
        add_folder(joined(path, data), true);
        return;
    }
    for (const std::string& archive : models::archives_in_order(names)) add_archive(joined(path, archive));
    add_loose(path, folder.get(), std::string(), 0);
}

void Game::add_loose(const std::string& root, files::FolderHandle folder, const std::string& prefix, int depth) {
    if (depth == 0) loose_names_.clear();
    std::vector<FileSystem::FolderEntry> listed = files_.list_folder(folder);
    // In one order whatever the system lists them in, so that two names of one key in one
    // folder (a case-sensitive system's) give the same winner on every run: the later name.
    std::sort(listed.begin(), listed.end(),
              [](const FileSystem::FolderEntry& a, const FileSystem::FolderEntry& b) { return a.name < b.name; });
    for (const FileSystem::FolderEntry& entry : listed) {
        const std::string path = prefix + entry.name;
        if (entry.kind == FileStatus::Kind::Directory) {
            if (depth >= MOST_DEPTH) {
                index_.refuse(Refusal{root, path, "folders nest deeper than " + std::to_string(MOST_DEPTH)});
                continue;
            }
            FileSystem::Found found = files_.look_up(folder, entry.name, FileSystem::Look::Part);
            if (!found.entered) continue;  // no longer a folder
            HeldFolder sub(files_, found.folder);
            // The output folder of an earlier port inside the source holds that port's files,
            // never the game's: read, its skins would stand beside the game's own.
            if (left_out(files_.status(sub.get()))) continue;
            add_loose(root, sub.get(), path + "/", depth + 1);
            continue;
        }
        // Links inside a source are not followed: a game's tree has none, and one could lead
        // anywhere, itself included. Archives of the data folder are read as archives.
        if (entry.kind != FileStatus::Kind::Regular) continue;
        if (depth == 0 && models::pak_number(entry.name) >= 0) continue;
        if (const std::string problem = models::game_path_problem(path); !problem.empty()) {
            index_.refuse(Refusal{root, path, problem});
            continue;
        }
        // Two names of one key in one source (a system that tells case apart) hold two files
        // where the game, on its own system, sees one: the later read wins, as of two entries
        // of one archive, and the line names both.
        const auto seen = loose_names_.emplace(models::game_path_key(path), path);
        if (!seen.second) {
            index_.refuse(Refusal{root, seen.first->second,
                                  "its name differs from " + path +
                                      " only in case; the game sees one of them, and the port takes " + path +
                                      ", read later (names in byte order)"});
            seen.first->second = path;
        }
        index_.add_file(root, path, joined(root, path));
    }
}

void Game::add_archive(const std::string& path) {
    GameArchive archive;
    archive.path = path;
    models::ArchiveDirectory directory;
    try {
        archive.input = std::make_unique<files::InputFile>(files_, path);
        directory = read_directory(*archive.input);
    } catch (const Error& error) {
        index_.refuse(Refusal{path, std::string(), error.what()});
        return;
    }
    archive.kind = directory.kind;
    archive.entries = directory.entries.size();
    index_.add_archive(path, directory);
    archives_.push_back(std::move(archive));
}

std::vector<std::uint8_t> Game::read(const GameFile& file, std::mutex* files_lock) const {
    if (file.archive < 0) {
        std::vector<std::uint8_t> bytes;
        const std::unique_lock<std::mutex> lock =
            files_lock ? std::unique_lock<std::mutex>(*files_lock) : std::unique_lock<std::mutex>();
        files::InputFile input(files_, file.file);
        if (input.size() > models::MAX_ENTRY_SIZE)
            throw EInvalidArgument("it is " + std::to_string(input.size()) + " bytes, beyond the " +
                                   std::to_string(models::MAX_ENTRY_SIZE) + " that are read");
        bytes.resize(static_cast<std::size_t>(input.size()));
        input.read_at(0, bytes.data(), bytes.size());
        input.close();
        return bytes;
    }
    const GameArchive& archive = archives_[static_cast<std::size_t>(file.archive)];
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(file.entry.stored_size()));
    {
        const std::unique_lock<std::mutex> lock =
            files_lock ? std::unique_lock<std::mutex>(*files_lock) : std::unique_lock<std::mutex>();
        archive.input->read_at(file.entry.filepos, stored.data(), stored.size());
    }
    return models::decode_entry(file.entry, stored.data(), stored.size());
}

std::string Game::where(const GameFile& file) const {
    if (file.archive < 0) return file.file;
    return archives_[static_cast<std::size_t>(file.archive)].path + ": " + file.path;
}

}  // namespace port
