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
    void close();  // checked

    FileSystem& files() const { return files_; }
    FileHandle handle() const { return file_; }

private:
    void close_quietly() noexcept;
    FileSystem& files_;
    FileHandle file_;
    bool open_;
    std::int64_t size_ = 0;
};

// A file that replaces its target only when complete: the bytes go to a new file beside the
// file the target names (a symbolic link is followed to it), and commit() flushes that file
// to disk, renames it over the target and flushes the folder. Until then the target is
// untouched; without a commit the new file is removed again. New files of earlier runs for
// the same target whose process has gone (killed outright) are removed on the way.
class OutputFile final : public ModelSink {
public:
    // Refuses, with EInOutError "File access denied", a target that is a directory or that
    // may not be written, as replacing it in place would be.
    OutputFile(FileSystem& files, const std::string& target);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override;
    void reserve(std::int64_t size) override;
    std::int64_t copy_from(ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                           std::int64_t size) override;
    void commit();   // flush, close, rename, flush the folder; checked
    void discard();  // close and remove the new file; checked

    const std::string& temporary_path() const { return temporary_; }

private:
    void abandon() noexcept;
    void written(std::int64_t size);
    FileSystem& files_;
    std::string target_;
    std::string temporary_;
    FileHandle file_ = 0;
    bool open_ = false;
    std::int64_t unflushed_ = 0;  // bytes written since the system was last asked to write back
};

// The name stem of the new files for target: the folder part, a full stop, the file name cut
// to 200 bytes and a full stop; the process number, '-', a number and ".tmp" follow it.
std::string temporary_prefix(const std::string& target);

}  // namespace models
