// The platform's file operations, behind one seam.
//
// FileSystem is a thin table of the POSIX calls the runs make; its methods behave as those
// calls do (a result of -1 with errno set on failure). The program uses the real one; tests
// derive from it to make any single operation fail. InputFile and OutputFile own the open
// files and turn every failure into the EInOutError that the user reads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "models.h"

namespace models {

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int stat(const char* path, struct ::stat* st);
    virtual int open(const char* path, int flags, mode_t mode);
    virtual int fstat(int fd, struct ::stat* st);
    virtual int fchmod(int fd, mode_t mode);
    virtual off_t lseek(int fd, off_t offset, int whence);
    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    virtual ssize_t write(int fd, const void* buffer, std::size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int access(const char* path, int mode);

    // Whether a file of that name exists; a directory counts as none.
    bool file_exists(const std::string& path);
};

// The process's own file system.
FileSystem& platform_files();

// The new file that an OutputFile of the process is writing, or an empty string. It stays
// valid while the file exists and may be read from a signal handler, so that the program
// entry can remove the file when the process is interrupted.
const char* pending_output_path() noexcept;

// An input file, opened for reading only; closed quietly if an error is on its way.
class InputFile final : public ModelSource {
public:
    InputFile(FileSystem& files, const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void seek(std::int64_t offset) override;
    void read(std::uint8_t* destination, std::int32_t size) override;
    std::int64_t size() const override;
    void close();  // checked

private:
    FileSystem& files_;
    int fd_;
    std::int64_t size_ = 0;
};

// A file that replaces its target only when complete: the bytes go to a new file in the
// target's folder, and commit() flushes it to disk and renames it over the target. Until
// then the target is untouched; without a commit the new file is removed again.
class OutputFile final : public ModelSink {
public:
    // Refuses, with EInOutError "File access denied", a target that is a directory or
    // read-only, as replacing it in place would be.
    OutputFile(FileSystem& files, const std::string& target);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size) override;
    void commit();   // flush, close, rename; checked
    void discard();  // close and remove the new file; checked

    const std::string& temporary_path() const { return temporary_; }

private:
    void abandon() noexcept;
    FileSystem& files_;
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace models
