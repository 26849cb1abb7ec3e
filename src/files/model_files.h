// The input and output files of a conversion run, on any FileSystem.
#pragma once

#include <cstdint>
#include <string>

#include "file_system.h"
#include "models.h"

namespace models {

// An input file, opened for reading only. Anything but a regular file is refused at once
// with EInvalidArgument, before a byte of it is read. Closed quietly if an error is on its way.
class InputFile final : public ModelSource {
public:
    InputFile(FileSystem& files, const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) override;
    std::int64_t size() const override { return size_; }
    std::int64_t occupied() const override { return occupied_; }
    void close();  // checked

    FileSystem& files() const { return files_; }
    FileHandle handle() const { return file_; }

private:
    void close_quietly() noexcept;
    FileSystem& files_;
    FileHandle file_;
    bool open_;
    std::int64_t size_ = 0;
    std::int64_t occupied_ = 0;
};

// A file that replaces its target only when complete: the bytes go to a new file beside the
// file the target names, and commit() gives it the older output's owner, group and permission
// bits, flushes it to disk, renames it over the target and flushes the folder. Until then the
// target is untouched; without a commit the new file is removed again.
//
// The new file has one of a few fixed hidden names beside the target, and holds its lock for
// its whole life. A name that is taken by a file no run holds locked is a leftover of a run
// that was killed outright; it is removed when it is the caller's own, and nothing else ever
// is, so the clean-up needs no look at the rest of the folder.
class OutputFile final : public ModelSink {
public:
    // Refuses what refused_or_followed refuses.
    OutputFile(FileSystem& files, const std::string& target);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override;
    void reserve(std::int64_t size) override;
    std::int64_t copy_from(ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                           std::int64_t size) override;
    void commit();   // owner and bits, flush, rename, close, flush the folder; checked
    void discard();  // remove the new file and close it; checked

    const std::string& temporary_path() const { return temporary_; }

private:
    void claim_new_file();
    void abandon() noexcept;
    void written(std::int64_t size);
    FileSystem& files_;
    FileStatus existing_;  // what stood at the target when the run began
    std::string target_;
    std::string temporary_;
    FileHandle file_ = 0;
    bool open_ = false;
    std::int64_t unflushed_ = 0;  // bytes written since the system was last asked to write back
};

// The refusals of an output, all in one place.
//
// Raises EInvalidArgument "The output file <output> would replace the input" for an input
// whose name ends in ".md2" in any case (on a file system that ignores case the output is the
// input itself), and for an output that is a second name of the input (a hard or symbolic link).
void refuse_replacing_input(FileSystem& files, const std::string& input, const std::string& output);
// The file that target names (followed_target), and in existing what stands there; raises
// EInOutError "File access denied" for one that is a directory, a pipe or a device, or that
// may not be written.
std::string refused_or_followed(FileSystem& files, const std::string& target, FileStatus& existing);

// The file that target names, its symbolic links followed as the kernel itself lets the
// caller follow them: in a folder that others may write and that has its sticky bit (/tmp),
// only a link owned by the caller or by the folder's owner, for every link of a chain. A
// link there of anyone else, and a link that leads to no file, raise EInOutError "File
// access denied"; too many links in a row raise "Invalid filename", as the system's ELOOP.
std::string followed_target(FileSystem& files, const std::string& target);

// The names the new files for target may have, by slot: in the target's folder, a full stop,
// the file name cut to at most NEW_FILE_NAME_BYTES bytes (never inside a UTF-8 character),
// ".velmora-", the slot and ".tmp". The slots are the numbers below NEW_FILE_SLOTS, and,
// when all of those are taken, random ones.
constexpr int NEW_FILE_SLOTS = 16;
constexpr std::size_t NEW_FILE_NAME_BYTES = 200;
std::string new_file_name(FileSystem& files, const std::string& target, const std::string& slot);

}  // namespace models
