// short_name FILE: prints the 8.3 short name that Windows gives FILE (GetShortPathNameW), as
// a user sees it in dir /x. For the Windows suite under Wine.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    std::wstring name(32768, L'\0');
    const DWORD length = GetShortPathNameW(argv[1], &name[0], static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    name.resize(length);
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), &text[0], n, nullptr, nullptr);
    std::printf("%s\n", text.c_str());
    return 0;
}
