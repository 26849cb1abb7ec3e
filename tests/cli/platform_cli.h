// What the command-line table shares: the platforms the build has programs for, with what runs
// each (Wine, qemu-user) and what differs by platform, the runs through Wine and on a terminal,
// the expected lines, and the fixture of the table, PlatformCli, which platform_cli_test.cpp
// instantiates once for every platform.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include "model_files.h"
#include "model_maker.h"
#include "other_platforms.h"
#include "test_support.h"

namespace platform_cli {

using namespace test_support;

using Lines = std::vector<std::string>;

struct Platform {
    const char* name;
    std::vector<std::string> command;  // the program, and what runs it
    const char* line_end;
    const char* module;
    int negative_offset_error;  // the system's word for a position before the file
};

inline const std::vector<Platform>& platforms() {
    static const std::vector<Platform> all = [] {
        std::vector<Platform> p = {{"Linux", {VELMORA_BINARY}, "", "Velmora", 22}};
#ifdef VELMORA_STATIC_BINARY
        p.push_back({"LinuxStatic", {VELMORA_STATIC_BINARY}, "", "Velmora", 22});
#endif
#ifdef VELMORA_WINDOWS_EXE
        p.push_back({"Windows", {"wine", VELMORA_WINDOWS_EXE}, "\r", "Velmora.exe", 131});
#endif
#ifdef VELMORA_ARM64_COMMAND
        p.push_back({"LinuxArm64", {VELMORA_ARM64_COMMAND}, "", "Velmora", 22});
#endif
#ifdef VELMORA_S390X_COMMAND
        p.push_back({"LinuxS390x", {VELMORA_S390X_COMMAND}, "", "Velmora", 22});
#endif
        return p;
    }();
    return all;
}

inline bool is_windows(const Platform& platform) { return std::string(platform.name) == "Windows"; }

// The Wine prefix of the Windows runs, where the build has one.
inline std::string wine_prefix() {
    if (const char* prefix = std::getenv("VELMORA_WINEPREFIX")) return prefix;
    const char* home = std::getenv("HOME");
    return home ? std::string(home) + "/.wine" : std::string();
}

inline Options wine_options(const std::string& prefix = wine_prefix()) {
    Options options;
    // Wine reads a Linux command line in the charset of the locale, and the names here are
    // UTF-8, as Windows' own UTF-16 command line carries any name: in the C locale of a bare
    // environment those beyond ASCII would reach the program as names no file can have.
    options.environment = {{"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}};
    if (!prefix.empty()) options.environment.push_back({"WINEPREFIX", prefix});
    options.timeout_seconds = 120;  // Wine's first start makes its prefix
    return options;
}

inline Result run_on(const Platform& platform, const std::string& dir, const std::vector<std::string>& args,
                     const Options& options = wine_options()) {
    std::vector<std::string> words(platform.command.begin() + 1, platform.command.end());
    words.insert(words.end(), args.begin(), args.end());
    return run_program(platform.command[0], dir, words, options);
}

// A Windows program beside Velmora.exe (the test helpers), or one of Wine's own (attrib).
inline std::string windows_helper(const Platform& platform, const std::string& name) {
    const std::string& exe = platform.command[1];
    return exe.substr(0, exe.find_last_of('/') + 1) + name + ".exe";
}

inline Result run_wine(const std::string& dir, const std::vector<std::string>& words) {
    return run_program("wine", dir, words, wine_options());
}

// The folder as a Windows program names it: Wine's drive Z is the root.
inline std::string windows_path(const std::string& path) {
    std::string name = "Z:" + path;
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// How Wine is started for the Windows program: quiet, in the suite's prefix.
inline Launch wine_launch(const std::string& dir, unsigned timeout_seconds) {
    Launch launch = wine_options();
    launch.dir = dir;
    launch.timeout_seconds = timeout_seconds;
    return launch;
}

// Runs words through Wine with a pseudo-terminal as standard input and error, of which Wine
// makes the program's console (wide enough that no line wraps); standard output stays a pipe.
// What Wine writes to the terminal is read and dropped.
inline Result run_on_terminal(const std::string& dir, const std::vector<std::string>& words) {
    int terminal = -1, console = -1, out[2], err[2];
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 400;
    if (openpty(&terminal, &console, nullptr, nullptr, &size) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("openpty");
    Launch launch = wine_launch(dir, 120);
    launch.in = console;
    launch.out = out[1];
    launch.err = console;  // Wine takes the console's size from here
    const int pid = start_program("wine", words, launch);
    close(console);
    close(out[1]);
    close(err[1]);
    std::string text[2];
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {terminal, POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 3, -1) < 0) break;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
            } else if (i < 2) {
                text[i].append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (fds[2].fd >= 0) close(fds[2].fd);
    Result r;
    r.status = wait_for(pid);
    r.out = split_lines(text[0]);
    r.err = text[1];
    return r;
}

// A program the test keeps running beside a run (a holder of a file, a pipe's server): it
// says it is ready on its first line, and stops once its standard input ends.
class Companion {
public:
    Companion(const std::string& dir, const std::vector<std::string>& words) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        Launch launch = wine_launch(dir, 0);
        launch.in = in[0];
        launch.out = out[1];
        pid_ = start_program("wine", words, launch);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        first_line_ = line();
    }
    ~Companion() { finish(); }
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    const std::string& first_line() const { return first_line_; }
    // Ends its input and returns its last line.
    std::string finish() {
        if (pid_ <= 0) return last_;
        close(input_);
        for (std::string next; !(next = line()).empty();) last_ = next;
        close(output_);
        wait_for(pid_);
        pid_ = -1;
        return last_;
    }

private:
    std::string line() {
        std::string text;
        char c = 0;
        while (read(output_, &c, 1) == 1 && c != '\n') text += c;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string first_line_, last_;
};

inline Lines ended(const Platform& platform, Lines lines) {
    for (std::string& line : lines) line += platform.line_end;
    return lines;
}

inline const std::string ABSOLUTE_SKIN =
    "absolute, but Quake 2 looks skins up inside its game folder (convert from the game folder with a relative "
    "path, such as models/ogre/tris.dkm, or give the skin name)";
// The warning for a name longer than the record's 63 bytes, of length given, that drops dropped.
inline std::string cut_skin(std::size_t given, const std::string& dropped, bool inside_a_character) {
    return std::string("the MD2 skin record keeps its first 63 bytes") +
           (inside_a_character ? ", which end inside a character" : "") + ", of the " + std::to_string(given) +
           " given, and drops " + dropped + " (give a name of at most 63 bytes)";
}
inline std::string backslash_skin(const std::string& forward) {
    return "holds a backslash, but the names inside Quake 2's PAK files have forward slashes, so it never finds the "
           "skin there (convert with a forward-slash path, such as models/ogre/tris.dkm, or give the skin name " +
           forward + ")";
}

class PlatformCli : public ::testing::TestWithParam<std::size_t> {
protected:
    const Platform& platform() const { return platforms()[GetParam()]; }
};

}  // namespace platform_cli
