/*
 * Builds I/O exceptions and their messages: known codes get fixed text and any other code its
 * number. current_code_address gives the address in its caller just past the call.
 */
#include "errors.h"

namespace models {

// noinline keeps this a real call, so the return address lies in the caller's code.
__attribute__((noinline)) const void* current_code_address() noexcept {
    return __builtin_extract_return_addr(__builtin_return_address(0));
}

namespace {

std::string io_message(int code) {
    switch (code) {
        case EInOutError::FILE_NOT_FOUND: return "File not found";
        case EInOutError::INVALID_FILENAME: return "Invalid filename";
        case EInOutError::TOO_MANY_OPEN_FILES: return "Too many open files";
        case EInOutError::ACCESS_DENIED: return "File access denied";
        case EInOutError::READ_BEYOND_END: return "Read beyond end of file";
        case EInOutError::DISK_FULL: return "Disk full";
        default: return "I/O error " + std::to_string(code);
    }
}

}  // namespace

EInOutError::EInOutError(int code, const void* where) : EInOutError(code, io_message(code), where) {}

// Skips io_message: a number equal to a named code, such as DISK_FULL's, still reads as "I/O error
// N".
EInOutError EInOutError::system(int number, const void* where) {
    return EInOutError(number, "I/O error " + std::to_string(number), where);
}

}  // namespace models
