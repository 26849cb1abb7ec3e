// leave_console PROGRAM ARGS...: starts the program on this helper's console and leaves the
// console to it, so that the program is alone on a console of its own, as a program with no
// console (one built with -mwindows) or Explorer leaves one to a program it starts. Ends
// with the program's exit status. For the Windows suite under Wine, under its own name for a
// launcher and copied as explorer.exe for the shell.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring line;  // the words quoted as CommandLineToArgvW splits them again; none here holds a quote
    for (int i = 1; i < argc; ++i) line += (i > 1 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &process))
        return 3;
    FreeConsole();  // before the program runs, so that it finds the console its own
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
