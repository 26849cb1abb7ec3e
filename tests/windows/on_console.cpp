// on_console: runs a program on the console this helper has, as a user at a console window
// runs it. For the Windows suite under Wine, which makes a console of a terminal given as
// standard input (the test gives a pseudo-terminal; its own output stays a pipe).
//
//   on_console screen PROGRAM ARGS...
//     The program writes to the console itself. Once it has ended, the lines it left on the
//     screen are printed as UTF-8, then "exit N".
//   on_console stop AT [CHANGE_AT FILE OFFSET WORD] -- PROGRAM ARGS...
//     The program's standard output comes through a pipe that buffers nothing, so that each
//     line it writes holds it until this helper has read the line; its standard input never
//     ends. When the output read so far ends in CHANGE_AT, the 32-bit word at OFFSET of FILE
//     becomes WORD; when it ends in AT, Ctrl-C goes to the console ("\n" in either stands
//     for a line's end). Then the output is printed, and "exit N", or "running" when the
//     program has not ended 30 s later.
#include <windows.h>  // before the others, which need its types

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], n, nullptr, nullptr);
    return result;
}

// The words quoted as CommandLineToArgvW splits them again; none here holds a quote.
std::wstring command_line(wchar_t** words, int count) {
    std::wstring line;
    for (int i = 0; i < count; ++i) line += (i ? L" \"" : L"\"") + std::wstring(words[i]) + L"\"";
    return line;
}

bool ends_with(const std::string& text, const std::string& end) {
    return !end.empty() && text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

HANDLE start(wchar_t** words, int count, HANDLE in, HANDLE out, HANDLE err) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring line = command_line(words, count);
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("cannot start: error %lu\n", GetLastError());
        std::exit(1);
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

void print_end(HANDLE process) {
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) {
        std::printf("running\n");
        TerminateProcess(process, 1);
        return;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    std::printf("exit %lu\n", code);
}

int screen(wchar_t** words, int count) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        std::printf("no console: error %lu\n", GetLastError());
        return 1;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    const SHORT first = info.dwCursorPosition.Y;  // what the screen held before is not the program's
    const HANDLE process = start(words, count, in, out, out);
    WaitForSingleObject(process, 30000);
    GetConsoleScreenBufferInfo(out, &info);
    for (SHORT row = first; row < info.dwCursorPosition.Y; ++row) {
        std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(out, &text[0], info.dwSize.X, COORD{0, row}, &got);
        text.resize(got);
        text.erase(text.find_last_not_of(L' ') + 1);
        std::printf("%s\n", utf8(text).c_str());
    }
    print_end(process);
    return 0;
}

void change_word(const wchar_t* file, const wchar_t* offset, const wchar_t* word) {
    const HANDLE h = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    const long value = std::wcstol(word, nullptr, 10);
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(std::wcstoul(offset, nullptr, 10));
    DWORD put = 0;
    WriteFile(h, bytes, 4, &put, &at);
    CloseHandle(h);
}

// The text to wait for: "\n" for the end of a line, as a Windows program ends it.
std::string awaited(const wchar_t* word) {
    std::string text = utf8(word);
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 2))
        text.replace(at, 2, "\r\n");
    return text;
}

int stop(wchar_t** options, int option_count, wchar_t** words, int count) {
    const std::string at = awaited(options[0]);
    const std::string change_at = option_count == 5 ? awaited(options[1]) : std::string();
    // This helper sits the stop out; the program gets it.
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // No buffer at all: a write waits until it has been read.
    const std::wstring name = L"\\\\.\\pipe\\velmora-on-console-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE reader =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    const HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE in = nullptr, never_written = nullptr;
    CreatePipe(&in, &never_written, &inherited, 0);
    SetHandleInformation(never_written, HANDLE_FLAG_INHERIT, 0);
    const HANDLE process = start(words, count, in, writer, GetStdHandle(STD_ERROR_HANDLE));
    CloseHandle(writer);
    CloseHandle(in);
    std::string output;
    bool changed = false;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(reader, &c, 1, &got, nullptr) && got == 1) {
        output += c;
        if (!changed && ends_with(output, change_at)) {
            change_word(options[2], options[3], options[4]);
            changed = true;
        }
        if (ends_with(output, at)) {
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            break;
        }
    }
    const bool ended = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    if (ended)
        while (ReadFile(reader, &c, 1, &got, nullptr) && got == 1) output += c;
    std::printf("%s", output.c_str());
    if (!output.empty() && output.back() != '\n') std::printf("\n");
    print_end(process);
    CloseHandle(never_written);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    _setmode(_fileno(stdout), _O_BINARY);  // the program's line ends, as it wrote them
    const std::wstring mode = argv[1];
    if (mode == L"screen") return screen(argv + 2, argc - 2);
    int separator = 2;
    while (separator < argc && std::wstring(argv[separator]) != L"--") ++separator;
    const int option_count = separator - 2;
    if (mode != L"stop" || separator + 1 >= argc || (option_count != 1 && option_count != 5)) return 2;
    return stop(argv + 2, option_count, argv + separator + 1, argc - separator - 1);
}
