// The console of Windows: lines in UTF-16 to a console and as UTF-8 to files and pipes, the
// line of progress, and the window that a drop or a double-click opened, held for reading.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>  // before the others, which need its types

#include <tlhelp32.h>

#include <algorithm>
#include <string>

#include "platform_process.h"
#include "win32.h"

namespace platform {

using models::Console;
using models::EInOutError;
using models::Error;
using namespace win32;

namespace {

std::wstring console_text(const std::string& text) {
    if (text.empty()) return std::wstring();
    // Bytes that are no UTF-8 (a skin name cut inside a character) show as U+FFFD.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) throw last_error();
    std::wstring result(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], n);
    return result;
}

// A console shows text in its own code page, which is seldom UTF-8; UTF-16 it always
// shows as written, its control bytes escaped. Files and pipes get the UTF-8 bytes as they
// are, for the programs that read them.
void write_all(DWORD which, const std::string& line, const char* end) {
    const HANDLE out = GetStdHandle(which);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide_text = console_text(shown_on_terminal(line) + end);
        std::size_t done = 0;
        while (done < wide_text.size()) {
            constexpr std::size_t MOST_AT_ONCE = 8192;  // older consoles take no more in one call
            const DWORD ask = static_cast<DWORD>(std::min(wide_text.size() - done, MOST_AT_ONCE));
            DWORD put = 0;
            if (!WriteConsoleW(out, wide_text.data() + done, ask, &put, nullptr)) throw last_error();
            if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
            done += put;
        }
        return;
    }
    const std::string text = line + end;
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD put = 0;
        if (!WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &put, nullptr))
            throw last_error();
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += put;
    }
}

// Lines end as a Windows console program's do.
class Win32Console final : public Console {
public:
    void write_line(const std::string& line) override { write_all(STD_OUTPUT_HANDLE, line, "\r\n"); }

    void wait_for_line() override {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) return;  // no standard input at all
        // Only a person at a console is waited for: from a pipe or a file, the line is meant
        // for someone else (the next name of a batch file's loop), and is left to them.
        DWORD mode = 0;
        if (!GetConsoleMode(in, &mode)) return;
        for (;;) {
            char c = 0;
            DWORD got = 0;
            if (!ReadFile(in, &c, 1, &got, nullptr)) {
                // Ctrl-C ends a console read so; the stop handler is at work by then.
                if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF ||
                    GetLastError() == ERROR_OPERATION_ABORTED)
                    return;
                throw last_error();
            }
            if (got == 0 || c == '\n') return;
        }
    }

    void write_warning(const std::string& line) override {
        try {
            write_all(STD_ERROR_HANDLE, line, "\r\n");
        } catch (const EInOutError&) {
            // dropped: a warning never changes how the run ends
        }
    }
};

// Whether the shell started this process: a model dropped on it, a double click, the Start
// menu. Explorer is the shell, and the process of the desktop's shell window where there is
// one. A program with no console of its own that starts this one (a launcher, an editor's
// tool) gives it a console of its own too, and reads its output some other way.
bool started_by_the_shell() noexcept {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    // One pass for the parent's number, one for its name: the snapshot stays as it was taken.
    const auto find = [snapshot](DWORD process, PROCESSENTRY32W& entry) {
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            if (entry.th32ProcessID == process) return true;
        return false;
    };
    PROCESSENTRY32W entry{};
    bool shell = false;
    if (find(GetCurrentProcessId(), entry) && entry.th32ParentProcessID != 0) {
        const DWORD parent = entry.th32ParentProcessID;
        DWORD owner = 0;
        if (const HWND window = GetShellWindow()) GetWindowThreadProcessId(window, &owner);
        // A parent that has gone had no window to keep open.
        shell = parent == owner || (find(parent, entry) && _wcsicmp(entry.szExeFile, L"explorer.exe") == 0);
    }
    CloseHandle(snapshot);
    return shell;
}

}  // namespace

Console& console() {
    static Win32Console console;
    return console;
}

void hold_own_console(Console& console) noexcept {
    // A console that a drop or a double-click opened holds this process alone; a shell's
    // holds the shell too. Streams that are no console were set up by whoever started it.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) return;
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        DWORD mode = 0;
        if (!GetConsoleMode(GetStdHandle(which), &mode)) return;
    }
    if (!started_by_the_shell()) return;
    try {
        console.write_warning("Press Enter to close this window.");
        console.wait_for_line();
    } catch (const Error&) {
        // the window closes as it would have
    }
}

void show_progress(const std::string& line) noexcept {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleMode(err, &mode) || !GetConsoleScreenBufferInfo(err, &info)) return;
    const std::size_t width = info.dwSize.X > 1 ? static_cast<std::size_t>(info.dwSize.X) : 80;
    try {
        std::wstring text = console_text(shown_on_terminal(line));
        // Blanks over what the line before left, one column short of the width, so that the
        // console never wraps it.
        if (text.size() >= width) text.resize(width - 1);
        text.resize(width - 1, L' ');
        text = L"\r" + text + L"\r";
        DWORD put = 0;
        WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    } catch (const Error&) {
        // progress that cannot be shown changes nothing of the run
    }
}

}  // namespace platform
