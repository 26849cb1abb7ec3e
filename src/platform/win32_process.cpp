// The process on Windows beside its files: its stops (the console's events), its command
// line, its own file and its load address.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>  // before the others, which need its types

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform_process.h"
#include "win32.h"

// Defined by the linker at the first byte of the loaded image.
extern "C" IMAGE_DOS_HEADER __ImageBase;  // NOLINT(bugprone-reserved-identifier)

namespace platform {

using models::split_path;
using namespace win32;

std::uintptr_t code_offset(const void* address) noexcept {
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(&__ImageBase);
}

// Windows runs the console's handler on a thread of its own, whatever the others do.
void leave_stops_to_other_threads() noexcept {}

void install_stop_cleanup() { SetConsoleCtrlHandler(remove_pending_and_stop, TRUE); }

std::vector<std::string> command_line_arguments(int, char**) {
    // The UTF-16 command line itself: any name Windows allows arrives whole, as UTF-8.
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(words[i]));
    LocalFree(words);
    return arguments;
}

std::string program_file_name(const std::string& typed) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return typed;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(2 * path.size());  // cut short: ask again with more room
    }
    // The name as its folder holds it, in the case it was made in, whatever was typed.
    const std::string module = narrow(path.c_str());
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return module;
    FindClose(search);
    return split_path(module).folder + narrow(found.cFileName);
}

}  // namespace platform
