// The input and output files of a conversion run, on any FileSystem.
#pragma once

#include <cstdint>
#include <string>

#include "file_system.h"
#include "models.h"

namespace files {

// An input file, opened for reading only. Anything but a regular file is refused with
// EInvalidArgument without being opened. Closed quietly if an error is on its way.
class InputFile final : public models::ModelSource {
public:
    InputFile(FileSystem& files, const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) override;
    std::int64_t size() const override { return status_.size; }
    std::int64_t occupied() const override { return status_.occupied; }
    void close();  // checked

    FileHandle handle() const { return file_; }
    const FileStatus& status() const { return status_; }

private:
    void close_quietly() noexcept;
    FileSystem& files_;
    FileHandle file_;
    bool open_;
    FileStatus status_;
};

// A folder of a FileSystem, held until this goes.
class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(FileSystem& files, FolderHandle folder) : files_(&files), folder_(folder) {}
    HeldFolder(HeldFolder&& other) noexcept : files_(other.files_), folder_(other.folder_) { other.files_ = nullptr; }
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() { release(); }

    FolderHandle get() const { return folder_; }
    bool held() const { return files_ != nullptr; }

private:
    void release() noexcept;
    FileSystem* files_ = nullptr;
    FolderHandle folder_{};
};

// The file that an output's name leads to, resolved once: the folder that holds it, held,
// its name there, and what stood at that name when it was looked at (Missing, or the older
// output, with its owner, group, bits and access list as they were then). Every later step
// acts in that folder by that name, and never looks the output's name up again.
struct ResolvedTarget {
    HeldFolder folder;
    std::string name;
    FileSystem::Found existing;
};

// The target resolved a part at a time as the kernel resolves a name, its symbolic links
// followed as the kernel itself lets the caller follow them: in a folder that guards its
// links (on POSIX one that others may write and that has its sticky bit, as /tmp), only a
// link owned by the caller or by the folder's owner, for every link of a chain and every
// part of the name. A link there of anyone else raises EInOutError "File access denied", and
// so does a name that leads through a link to no file, whatever links stand on the way;
// too many links in a row raise "Invalid filename", as the system's ELOOP.
ResolvedTarget followed_target(FileSystem& files, const std::string& target);
// A file that replaces its target only when complete: the bytes go to a new file beside the
// file the target names, and commit() gives it the older output's owner, group, permission
// bits and access list, flushes it to disk, renames it over the target and flushes the
// folder, where the caller can (not a folder it may write but not read). Until then the
// target is untouched; without a commit the new file is removed again. Everything happens in
// the folder the target was resolved to, held from the start.
//
// The new file has one of a few fixed hidden names beside the target, and holds its lock for
// its whole life. A name that is taken by a file no run holds locked is a leftover of a run
// that was killed outright; it is removed when it is the caller's own, and nothing else ever
// is, so the clean-up needs no look at the rest of the folder.
class OutputFile final : public models::ModelSink {
public:
    // Refuses what followed_target refuses; with EInvalidArgument "The output file <target>
    // would replace the input", a target that is a second name of input; and with
    // EInOutError "File access denied" one that is a directory, a pipe or a device, or that
    // may not be written. input stays open for as long as this is: copy_from hands sections
    // of it to the system's copy by its handle.
    OutputFile(FileSystem& files, const std::string& target, const InputFile& input);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override;
    void reserve(std::int64_t size) override;
    // Moves a section of the input this was made with (any other source is copied by the
    // run) by the system's copy, where it sits at the same place in its page as in the output.
    std::int64_t copy_from(models::ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                           std::int64_t size) override;
    void commit();  // owner, bits and list, flush, rename, close, flush the folder; checked
    // Removes the new file and closes it; checked. Without a commit, the destructor does the
    // same, quietly. Once either has run, a stop removes nothing.
    void discard();

    // The new file's name in the target's folder.
    const std::string& temporary_name() const { return temporary_; }

private:
    void claim_new_file();
    void replace_target();
    void put(std::int64_t offset, const std::uint8_t* data, std::size_t size);
    void written(std::int64_t size);
    FileSystem& files_;
    const InputFile& input_;
    std::string target_path_;  // as the caller named it, for what a refusal tells
    ResolvedTarget target_;
    HeldFolder flushable_;  // the target's folder for its flush, held before anything changes
    std::string temporary_;
    FileHandle file_ = 0;
    bool open_ = false;
    std::int64_t unflushed_ = 0;    // bytes written since the system was last asked to write back
    bool keep_holes_ = false;       // the input is sparse: blocks of zeros past written_end_ stay holes
    std::int64_t written_end_ = 0;  // the end of what the run wrote, holes included
    std::int64_t put_end_ = 0;      // the end of what went to the file
};

// Raises EInvalidArgument "The output file <output> would replace the input" for an input
// whose name ends in ".md2" in any case: on a file system that ignores case the output is
// the input itself. (A second name of the input is told by OutputFile, from what it finds.)
void refuse_replacing_input(const std::string& input, const std::string& output);

// The names the new files for a target named name may have, by slot: a full stop, the name
// cut to at most NEW_FILE_NAME_BYTES bytes (never inside a UTF-8 character), ".velmora-",
// the slot and ".tmp". The slots are the numbers below NEW_FILE_SLOTS, and, when all of those
// are taken, random ones. With a file system and a target path, the same name in the
// target's folder.
constexpr int NEW_FILE_SLOTS = 16;
constexpr std::size_t NEW_FILE_NAME_BYTES = 200;
std::string new_file_name(const std::string& name, const std::string& slot);
std::string new_file_name(FileSystem& files, const std::string& target, const std::string& slot);

}  // namespace files
