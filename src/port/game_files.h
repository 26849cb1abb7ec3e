// The files of a game as the game itself finds them: its data folder's loose files first,
// then pak9 down to pak0, each name compared without regard to case. The port reads a game
// from any number of sources, a later one winning over an earlier one for the same game path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_system.h"
#include "model_files.h"
#include "port.h"

namespace port {

// An archive of the game, open for the whole port.
// The directory of the archive that input holds, its header and entries checked.
// EInvalidArchive for a file that is no archive, or whose directory is beyond what is read.
models::ArchiveDirectory read_directory(files::InputFile& input);

struct GameArchive {
    std::string path;  // as the sources named it
    models::ArchiveKind kind = models::ArchiveKind::Daikatana;
    std::unique_ptr<files::InputFile> input;
    std::size_t entries = 0;
};

// Where a file of the game is: an entry of an archive, or a file of its own.
struct GameFile {
    std::string path;            // the game path as the archive or the folder holds it
    std::string key;             // models::game_path_key(path)
    int archive = -1;            // into Game::archives, or -1 for a file of its own
    models::ArchiveEntry entry;  // in that archive
    std::string file;            // the file's own name on disk, for a file of its own
};

// What could not be taken from a source, and why: an entry of an archive (name as stored),
// a whole archive, or a loose file whose name cannot become a file in the output folder.
struct Refusal {
    std::string archive;  // the archive, or the folder of the loose file
    std::string name;     // the entry or the file; empty for the whole archive
    std::string reason;
};

class Game {
public:
    explicit Game(files::FileSystem& files) : files_(files) {}

    // Adds a source: a game folder (its data folder is read), a data folder or any folder of
    // loose files, a PAK archive, or a DKM file (under its own file name). Its files win over
    // the files of every source added before. A source that is not there raises
    // EInvalidArgument; an archive that cannot be read is a refusal, and the rest goes on.
    void add_source(const std::string& source);
    // Adds the archive at path (what a data folder's pakN.pak is), its entries winning.
    void add_archive(const std::string& path);
    // The folder (the port's output, when it stands already) that no source folder's files are
    // read from: it is passed over inside a source, and a source that is that folder is refused.
    void leave_out(const files::FileStatus& folder) { output_ = folder; }

    // Every file of the game, by its key, the winner of each.
    const std::map<std::string, GameFile>& files() const { return files_by_key_; }
    const std::vector<GameArchive>& archives() const { return archives_; }
    const std::vector<Refusal>& refused() const { return refused_; }
    const GameFile* find(const std::string& key) const;

    // The decoded bytes of a file of the game; files_lock, when given, is held for each use
    // of a file system that serves one thread at a time. Raises EInvalidArchive for an entry whose
    // codes are damaged, EInOutError where the file cannot be read, and EInvalidArgument for
    // a file larger than models::MAX_ENTRY_SIZE.
    // The bytes go to out; a compressed entry's stored bytes pass through stored. Both keep
    // their memory: a thread's buffers, handed from file to file.
    void read(const GameFile& file, std::mutex* files_lock, models::ScratchBytes& out,
              models::ScratchBytes& stored) const;

    // Where the file was found, for people: "archive: entry" or the file's name.
    std::string where(const GameFile& file) const;

private:
    void add_folder(const std::string& path, bool data_folder);
    void add_loose(const std::string& root, files::FolderHandle folder, const std::string& prefix, int depth);
    void add_file(GameFile file);
    bool left_out(const files::FileStatus& folder) const;

    files::FileSystem& files_;
    std::vector<GameArchive> archives_;
    std::map<std::string, GameFile> files_by_key_;
    std::vector<Refusal> refused_;
    files::FileStatus output_;
    std::map<std::string, std::string> loose_names_;  // of the source being read: key to the name taken
};

// The folder that path names, held, its symbolic links followed (a source is only read).
// EInOutError where a part of it cannot be looked at or is no folder.
files::HeldFolder held_source_folder(files::FileSystem& files, const std::string& path);

// Whether a name ends in the extension (".dkm"), compared without regard to case.
bool has_extension(const std::string& name, const char* extension);

}  // namespace port
