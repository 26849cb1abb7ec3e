// The error kinds of the converter.
//
// Every failure is raised where it is seen, as one of these types, and caught once at the
// program entry, which writes the fatal error report from kind(), what() and where().
//
// The kind names, the messages and every console line of the program are its fixed
// interface, which users and their scripts match letter for letter: they are kept on purpose
// as they stand, "To many vertices" with its misspelling among them, and are not to be mended.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace models {

// Returns the address just behind its own call. As a default argument it is evaluated at
// the throw site, so each error remembers the place in the code where it was raised.
const void* current_code_address() noexcept;

struct Error : std::runtime_error {
    Error(const std::string& message, const void* where)
        : std::runtime_error(message), where_(where) {}
    // The name that the fatal report shows.
    virtual const char* kind() const noexcept = 0;
    const void* where() const noexcept { return where_; }

private:
    const void* where_;
};

#define MODELS_ERROR_KIND(Name)                                                        \
    struct Name : Error {                                                              \
        explicit Name(const std::string& message,                                      \
                      const void* where = current_code_address())                      \
            : Error(message, where) {}                                                 \
        const char* kind() const noexcept override { return #Name; }                   \
    }

// A size argument that is not an integer.
MODELS_ERROR_KIND(EConvertError);
// A memory request that cannot be met.
MODELS_ERROR_KIND(EOutOfMemory);
// A scale component whose product lies beyond the float32 range.
MODELS_ERROR_KIND(EOverflow);
// A scale component that is a signalling NaN.
MODELS_ERROR_KIND(EInvalidOp);
// A model header or GL command list that would make the conversion leave its buffers.
MODELS_ERROR_KIND(EInvalidModel);
// An input the program refuses to convert, because the output would replace it.
MODELS_ERROR_KIND(EInvalidArgument);

#undef MODELS_ERROR_KIND

// A failed file or console operation. code() is the I/O error number of the message table:
// 2, 3, 4, 5, 100 (short read), 101 (short write or disk full), or for any other failure
// the platform's own error number.
struct EInOutError : Error {
    static constexpr int FILE_NOT_FOUND = 2;
    static constexpr int INVALID_FILENAME = 3;
    static constexpr int TOO_MANY_OPEN_FILES = 4;
    static constexpr int ACCESS_DENIED = 5;
    static constexpr int READ_BEYOND_END = 100;
    static constexpr int DISK_FULL = 101;

    // From a row of the message table, by its number (or an unlisted number).
    explicit EInOutError(int code, const void* where = current_code_address());
    // "I/O error N" for a platform's own number N, even where N equals a row's number (EIO is
    // 5): each platform maps its numbers onto the rows first, in its own file.
    static EInOutError system(int number, const void* where = current_code_address());

    const char* kind() const noexcept override { return "EInOutError"; }
    int code() const noexcept { return code_; }

private:
    EInOutError(int code, const std::string& message, const void* where)
        : Error(message, where), code_(code) {}
    int code_;
};

}  // namespace models
