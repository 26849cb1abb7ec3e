// What the Windows platform files share among themselves: the mapping of the system's error
// numbers onto the message table, names between UTF-8 and the system's UTF-16 forms, the
// security of files, and the stop handler's claim on the new file. For the files of
// src/platform alone; platform_win32.h holds the decisions that tests look at one by one.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>  // before the others, which need its types

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_system.h"
#include "platform_win32.h"

namespace platform {
namespace win32 {

// ---- Errors (win32_files.cpp)

// GetLastError onto the rows of the message table: 2, 3, 4 and 5 are the table's own.
models::EInOutError io_error(DWORD error, const void* where = models::current_code_address());
models::EInOutError last_error(const void* where = models::current_code_address());
// A refusal of access as AccessDenied, with its cause in words; any other failure as io_error
// has it. denied is what ERROR_ACCESS_DENIED means for the call at hand.
[[noreturn]] void refuse(DWORD error, const char* denied, const void* where = models::current_code_address());

// ---- Names (win32_names.cpp)

// UTF-8 as the system's UTF-16; EInOutError "Invalid filename" for bytes that are no UTF-8.
std::wstring wide(const std::string& text);
// The system's UTF-16 as UTF-8; length -1 for a text that ends at its terminator.
std::string narrow(const wchar_t* text, int length = -1);
bool starts_with(const std::wstring& text, const wchar_t* prefix);
// ASCII letters alike in either case, as the system compares the names of its namespaces.
bool same_name(const std::wstring& text, std::size_t at, std::size_t length, const wchar_t* name);
// A full device name in the form WaitNamedPipe takes (\\.\pipe\x, \\server\pipe\x) when it
// names a pipe; empty for any other.
std::wstring pipe_form(const std::wstring& full);
// The system's own reading of a name (GetFullPathNameW); empty where it has none.
std::wstring full_name(const std::wstring& name);

// ---- Security (win32_security.cpp)

// A security descriptor's control bits and access list; false where it has neither.
bool access_list_of(const void* descriptor, SECURITY_DESCRIPTOR_CONTROL& control, BOOL& present, PACL& dacl);
// The access rules of an open file that go to the file that replaces it; empty for none.
std::string own_access_rules_of(HANDLE file);
// Gives an open file access rules that own_access_rules_of read of another file; none
// leaves it what its folder gave it.
void set_access_rules(HANDLE file, const std::string& list);
// The owner of an open file or folder, as an id of this process's own (owner_id).
std::uint32_t owner_of(HANDLE handle);

// ---- Stops (win32_files.cpp)

// The console's stop handler: removes the new file that the file system made last, and lets
// the stop go on.
BOOL WINAPI remove_pending_and_stop(DWORD event);

}  // namespace win32
}  // namespace platform
