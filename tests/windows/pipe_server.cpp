// pipe_server NAME: serves the named pipe \\.\pipe\NAME until its standard input ends, then
// says whether a client ever came: "connected" or "not connected". Prints "ready" once the
// pipe is there. For the Windows suite under Wine: a program that only looks at the name
// must not be that client.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
    const HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    OVERLAPPED connect{};
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = false;
    if (!ConnectNamedPipe(pipe, &connect)) {
        if (GetLastError() == ERROR_PIPE_CONNECTED) connected = true;
        else if (GetLastError() != ERROR_IO_PENDING) {
            std::printf("error %lu\n", GetLastError());
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    }
    DWORD transferred = 0;
    // A client that came and went has completed the connection all the same.
    if (!connected && GetOverlappedResult(pipe, &connect, &transferred, FALSE)) connected = true;
    std::printf(connected ? "connected\n" : "not connected\n");
    CloseHandle(pipe);
    return 0;
}
