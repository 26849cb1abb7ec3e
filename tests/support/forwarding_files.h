// A file system that hands every call to another, unchanged: the base of the tests' file
// systems that change a few operations of a real one (as leveldb's EnvWrapper is of its
// Envs). A subclass overrides what it changes and inherits the rest, so an operation added to
// files::FileSystem is added here once and reaches every wrapper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_system.h"

namespace test_support {

// Each override calls the same method on inner_ with the same arguments and returns its result
// untouched, including short counts, refusals and thrown errors. The wrapper adds no state of its
// own.
class ForwardingFiles : public files::FileSystem {
public:
    // Keeps a reference and owns nothing, so the wrapped file system has to outlive the wrapper.
    explicit ForwardingFiles(files::FileSystem& inner) : inner_(inner) {}

    // The file system the calls go to.
    files::FileSystem& inner() const { return inner_; }

    // The three status overloads are told apart by argument type: a path, an open file handle and
    // a held folder handle. Each reaches the matching overload of inner_.
    files::FileStatus status(const std::string& path) override { return inner_.status(path); }
    files::FileStatus status(files::FileHandle file) override { return inner_.status(file); }
    models::PathParts split_folder(const std::string& path) override { return inner_.split_folder(path); }
    std::uint32_t caller() override { return inner_.caller(); }
    // Whether the open succeeds, and the handle written to file, come from inner_ alone.
    bool open_input(const std::string& path, files::FileHandle& file) override { return inner_.open_input(path, file); }
    std::size_t read_at(files::FileHandle file, std::int64_t offset, std::uint8_t* data, std::size_t size) override {
        return inner_.read_at(file, offset, data, size);
    }
    PathNames path_names(const std::string& path) override { return inner_.path_names(path); }
    files::FolderHandle open_start(const std::string& path) override { return inner_.open_start(path); }
    Found look_up(files::FolderHandle folder, const std::string& name, Look look) override {
        return inner_.look_up(folder, name, look);
    }
    files::FileStatus status(files::FolderHandle folder) override { return inner_.status(folder); }
    // Declared noexcept, so an exception from the inner close would end the program with
    // std::terminate rather than reach the caller.
    void close(files::FolderHandle folder) noexcept override { inner_.close(folder); }
    files::FolderHandle make_folder(files::FolderHandle folder, const std::string& name) override {
        return inner_.make_folder(folder, name);
    }
    std::vector<FolderEntry> list_folder(files::FolderHandle folder) override { return inner_.list_folder(folder); }
    bool create_new(files::FolderHandle folder, const std::string& name, files::FileHandle& file) override {
        return inner_.create_new(folder, name, file);
    }
    Lock lock_existing(files::FolderHandle folder, const std::string& name, files::FileHandle& file) override {
        return inner_.lock_existing(folder, name, file);
    }
    // The byte count comes back as inner_ gives it, so a short write from below stays short.
    std::size_t write_at(files::FileHandle file, std::int64_t offset, const std::uint8_t* data,
                         std::size_t size) override {
        return inner_.write_at(file, offset, data, size);
    }
    void set_permissions(files::FileHandle file, std::uint32_t permissions) override {
        inner_.set_permissions(file, permissions);
    }
    bool set_owner(files::FileHandle file, std::uint32_t owner, std::uint32_t group) override {
        return inner_.set_owner(file, owner, group);
    }
    void set_access_list(files::FileHandle file, const std::string& list) override {
        inner_.set_access_list(file, list);
    }
    std::uint32_t new_file_permissions() override { return inner_.new_file_permissions(); }
    // Whatever inner_ returns is passed on as it is, including a refusal value such as
    // COPY_REFUSED.
    std::int64_t copy_range(files::FileHandle from, std::int64_t from_offset, files::FileHandle to,
                            std::int64_t to_offset, std::int64_t size) override {
        return inner_.copy_range(from, from_offset, to, to_offset, size);
    }
    void reserve(files::FileHandle file, std::int64_t size) override { inner_.reserve(file, size); }
    void start_writeback(files::FileHandle file) override { inner_.start_writeback(file); }
    void flush(files::FileHandle file) override { inner_.flush(file); }
    // The file handle close may throw. Only the folder handle close is noexcept.
    void close(files::FileHandle file) override { inner_.close(file); }
    void replace(files::FileHandle file, files::FolderHandle folder, const std::string& from,
                 const std::string& to) override {
        inner_.replace(file, folder, from, to);
    }
    void remove_open(files::FileHandle file, files::FolderHandle folder, const std::string& name) override {
        inner_.remove_open(file, folder, name);
    }
    // flushable is filled by inner_, and the returned bool is passed on unchanged.
    bool hold_for_flush(files::FolderHandle folder, files::FolderHandle& flushable) override {
        return inner_.hold_for_flush(folder, flushable);
    }
    void flush(files::FolderHandle folder) override { inner_.flush(folder); }
    // Reports the inner system's answer. A subclass that keeps state of its own across calls from
    // several threads has to override this.
    bool concurrent_reads() const override { return inner_.concurrent_reads(); }
    // Among the methods shown here, only this one and concurrent_reads go beyond the list that
    // FaultyFiles overrides.
    std::string stored_name(const std::string& path) override { return inner_.stored_name(path); }

private:
    // Bound at construction and never reseated.
    files::FileSystem& inner_;
};

}  // namespace test_support
