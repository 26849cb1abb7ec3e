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

std::string lowered(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

// pak0.pak to pak9.pak, in any case: the digit, or -1.
int pak_number(const std::string& name) {
    const std::string low = lowered(name);
    if (low.size() != 8 || low.compare(0, 3, "pak") != 0 || low.compare(4, 4, ".pak") != 0) return -1;
    if (low[3] < '0' || low[3] > '9') return -1;
    return low[3] - '0';
}

}  // namespace

models::ArchiveDirectory read_directory(files::InputFile& input) {
    const std::int64_t size = input.size();
    if (size < models::PAK_HEADER_SIZE) throw models::EInvalidArchive("it is shorter than an archive's header");
    std::uint8_t header_bytes[models::PAK_HEADER_SIZE];
    input.read_at(0, header_bytes, sizeof header_bytes);
    const models::ArchiveHeader header = models::load_archive_header(header_bytes, size);
    // The directory is read whole; a hostile length is bounded by the file, and by this.
    if (header.dirlen > models::MAX_ENTRY_SIZE)
        throw models::EInvalidArchive("its directory of " + std::to_string(header.dirlen) +
                                      " bytes is beyond what is read");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.dirlen));
    input.read_at(header.dirofs, bytes.data(), bytes.size());
    return models::read_archive_directory(header, bytes.data(), size);
}

bool has_extension(const std::string& name, const char* extension) {
    const std::size_t n = std::strlen(extension);
    return name.size() >= n && lowered(name.substr(name.size() - n)) == extension;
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

const GameFile* Game::find(const std::string& key) const {
    const auto it = files_by_key_.find(key);
    return it == files_by_key_.end() ? nullptr : &it->second;
}

void Game::add_file(GameFile file) {
    file.key = models::game_path_key(file.path);
    files_by_key_[file.key] = std::move(file);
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
        GameFile file;
        file.path = files_.split_folder(source).name;
        file.file = source;
        if (const std::string problem = models::game_path_problem(file.path); !problem.empty()) {
            refused_.push_back(Refusal{files_.split_folder(source).folder, file.path, problem});
            return;
        }
        add_file(std::move(file));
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
    std::string archives[10];
    std::string data;
    for (const FileSystem::FolderEntry& entry : listed) {
        const int number = pak_number(entry.name);
        if (number >= 0 && entry.kind == FileStatus::Kind::Regular) archives[number] = entry.name;
        if (lowered(entry.name) == "data" && entry.kind == FileStatus::Kind::Directory) data = entry.name;
    }
    const bool has_archives = std::any_of(std::begin(archives), std::end(archives), [](auto& a) { return !a.empty(); });
    // A game folder: its data folder holds the game. A folder with archives of its own is a
    // data folder itself, whatever it holds.
    if (!data_folder && !has_archives && !data.empty()) {
        folder = HeldFolder();
        add_folder(joined(path, data), true);
        return;
    }
    // pak0 first, so that each later one wins; the loose files last, over all of them.
    for (const std::string& archive : archives)
        if (!archive.empty()) add_archive(joined(path, archive));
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
                refused_.push_back(Refusal{root, path, "folders nest deeper than " + std::to_string(MOST_DEPTH)});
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
        if (depth == 0 && pak_number(entry.name) >= 0) continue;
        if (const std::string problem = models::game_path_problem(path); !problem.empty()) {
            refused_.push_back(Refusal{root, path, problem});
            continue;
        }
        // Two names of one key in one source (a system that tells case apart) hold two files
        // where the game, on its own system, sees one: the later read wins, as of two entries
        // of one archive, and the line names both.
        const auto seen = loose_names_.emplace(models::game_path_key(path), path);
        if (!seen.second) {
            refused_.push_back(Refusal{root, seen.first->second,
                                       "its name differs from " + path +
                                           " only in case; the game sees one of them, and the port takes " + path +
                                           ", read later (names in byte order)"});
            seen.first->second = path;
        }
        GameFile file;
        file.path = path;
        file.file = joined(root, path);
        add_file(std::move(file));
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
        refused_.push_back(Refusal{path, std::string(), error.what()});
        return;
    }
    for (const models::RefusedEntry& entry : directory.refused)
        refused_.push_back(Refusal{path, entry.name, entry.reason});
    archive.kind = directory.kind;
    archive.entries = directory.entries.size();
    const int index = static_cast<int>(archives_.size());
    archives_.push_back(std::move(archive));
    for (const models::ArchiveEntry& entry : directory.entries) {
        GameFile file;
        file.path = entry.name;
        file.archive = index;
        file.entry = entry;
        add_file(std::move(file));
    }
}

void Game::read(const GameFile& file, std::mutex* files_lock, models::ScratchBytes& out,
                models::ScratchBytes& stored) const {
    const auto turn = [&] {
        return files_lock ? std::unique_lock<std::mutex>(*files_lock) : std::unique_lock<std::mutex>();
    };
    if (file.archive < 0) {
        const std::unique_lock<std::mutex> lock = turn();
        files::InputFile input(files_, file.file);
        if (input.size() > models::MAX_ENTRY_SIZE)
            throw EInvalidArgument("it is " + std::to_string(input.size()) + " bytes, beyond the " +
                                   std::to_string(models::MAX_ENTRY_SIZE) + " that are read");
        models::make_room(out, static_cast<std::size_t>(input.size()));
        input.read_at(0, out.data(), out.size());
        input.close();
        return;
    }
    const GameArchive& archive = archives_[static_cast<std::size_t>(file.archive)];
    const models::ArchiveEntry& entry = file.entry;
    // The directory refused sizes out of bounds; this holds without it.
    if (entry.stored_size() < 0 || entry.stored_size() > models::MAX_ENTRY_SIZE)
        throw models::EInvalidArchive("Invalid archive: the entry stores " + std::to_string(entry.stored_size()) +
                                      " bytes");
    // A stored entry is read where it goes: decoding it would only copy it.
    models::ScratchBytes& into = entry.compressed() ? stored : out;
    models::make_room(into, static_cast<std::size_t>(entry.stored_size()));
    {
        const std::unique_lock<std::mutex> lock = turn();
        archive.input->read_at(entry.filepos, into.data(), into.size());
    }
    if (entry.compressed()) models::decode_entry(entry, stored.data(), stored.size(), out);
}

std::string Game::where(const GameFile& file) const {
    if (file.archive < 0) return file.file;
    return archives_[static_cast<std::size_t>(file.archive)].path + ": " + file.path;
}

}  // namespace port
