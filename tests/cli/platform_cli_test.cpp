// The command line on each platform the program is built for: the Linux program (and its
// static link, the release archives'), and where the build has them, the Windows one through
// Wine and the Linux ones for arm64 and s390x (big-endian) through qemu-user. What differs by
// platform (line ends, the module name, the systems' error numbers, path forms) is a column
// of the table; what must not differ, the bytes of every file written, is checked on each.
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

namespace {

using namespace test_support;
using Lines = std::vector<std::string>;

struct Platform {
    const char* name;
    std::vector<std::string> command;  // the program, and what runs it
    const char* line_end;
    const char* module;
    int negative_offset_error;  // the system's word for a position before the file
};

const std::vector<Platform>& platforms() {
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

bool is_windows(const Platform& platform) { return std::string(platform.name) == "Windows"; }

// The Wine prefix of the Windows runs, where the build has one.
std::string wine_prefix() {
    if (const char* prefix = std::getenv("VELMORA_WINEPREFIX")) return prefix;
    const char* home = std::getenv("HOME");
    return home ? std::string(home) + "/.wine" : std::string();
}

Options wine_options(const std::string& prefix = wine_prefix()) {
    Options options;
    // Wine reads a Linux command line in the charset of the locale, and the names here are
    // UTF-8, as Windows' own UTF-16 command line carries any name: in the C locale of a bare
    // environment those beyond ASCII would reach the program as names no file can have.
    options.environment = {{"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}};
    if (!prefix.empty()) options.environment.push_back({"WINEPREFIX", prefix});
    options.timeout_seconds = 120;  // Wine's first start makes its prefix
    return options;
}

Result run_on(const Platform& platform, const std::string& dir, const std::vector<std::string>& args,
              const Options& options = wine_options()) {
    std::vector<std::string> words(platform.command.begin() + 1, platform.command.end());
    words.insert(words.end(), args.begin(), args.end());
    return run_program(platform.command[0], dir, words, options);
}

// A Windows program beside Velmora.exe (the test helpers), or one of Wine's own (attrib).
std::string windows_helper(const Platform& platform, const std::string& name) {
    const std::string& exe = platform.command[1];
    return exe.substr(0, exe.find_last_of('/') + 1) + name + ".exe";
}

Result run_wine(const std::string& dir, const std::vector<std::string>& words) {
    return run_program("wine", dir, words, wine_options());
}

// The folder as a Windows program names it: Wine's drive Z is the root.
std::string windows_path(const std::string& path) {
    std::string name = "Z:" + path;
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// How Wine is started for the Windows program: quiet, in the suite's prefix.
Launch wine_launch(const std::string& dir, unsigned timeout_seconds) {
    Launch launch = wine_options();
    launch.dir = dir;
    launch.timeout_seconds = timeout_seconds;
    return launch;
}

// Runs words through Wine with a pseudo-terminal as standard input and error, of which Wine
// makes the program's console (wide enough that no line wraps); standard output stays a pipe.
// What Wine writes to the terminal is read and dropped.
Result run_on_terminal(const std::string& dir, const std::vector<std::string>& words) {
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

Lines ended(const Platform& platform, Lines lines) {
    for (std::string& line : lines) line += platform.line_end;
    return lines;
}

const std::string ABSOLUTE_SKIN =
    "absolute, but Quake 2 looks skins up inside its game folder (convert from the game folder with a relative "
    "path, such as models/ogre/tris.dkm, or give the skin name)";
// The warning for a name longer than the record's 63 bytes, of length given, that drops dropped.
std::string cut_skin(std::size_t given, const std::string& dropped, bool inside_a_character) {
    return std::string("the MD2 skin record keeps its first 63 bytes") +
           (inside_a_character ? ", which end inside a character" : "") + ", of the " + std::to_string(given) +
           " given, and drops " + dropped + " (give a name of at most 63 bytes)";
}
std::string backslash_skin(const std::string& forward) {
    return "holds a backslash, but the names inside Quake 2's PAK files have forward slashes, so it never finds the "
           "skin there (convert with a forward-slash path, such as models/ogre/tris.dkm, or give the skin name " +
           forward + ")";
}

class PlatformCli : public ::testing::TestWithParam<std::size_t> {
protected:
    const Platform& platform() const { return platforms()[GetParam()]; }
};

TEST_P(PlatformCli, UsageAndConversionLines) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    Result r = run_on(platform(), dir.path(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), banner_and_usage()));
    r = run_on(platform(), dir.path(), {"m.dkm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), {BANNER, "Opening files", "Version 2: Possible loss of precision"}));
    const models::SkinSettings skin = named("m.pcx");
    EXPECT_EQ(read_file(dir.file("m.md2")), convert(three_vertex_model(2), skin).md2)
        << "the same bytes on every platform";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
}

TEST_P(PlatformCli, FailuresAndTheirReports) {
    struct Failure {
        const char* name;
        void (*prepare)(const ScratchDir&);
        std::vector<std::string> args;
        std::string kind;
        std::string message;  // "%d" stands for the platform's number for a negative offset
    };
    const Failure failures[] = {
        {"a bad size",
         [](const ScratchDir& d) { write_file(d.file("m.dkm"), three_vertex_model(1)); },
         {"m.dkm", "12x", "1"},
         "EConvertError",
         "'12x' is not a valid integer value."},
        {"a short file",
         [](const ScratchDir& d) { write_file(d.file("m.dkm"), Bytes(40, 0)); },
         {"m.dkm"},
         "EInOutError",
         "Read beyond end of file."},
        {"a negative offset",
         [](const ScratchDir& d) {
             Bytes b = three_vertex_model(1);
             set_dkm_word(b, "ofs_st", -8);
             write_file(d.file("m.dkm"), b);
         },
         {"m.dkm"},
         "EInOutError",
         "I/O error %d."},
        {"a read-only output",
         [](const ScratchDir& d) {
             write_file(d.file("m.dkm"), three_vertex_model(1));
             write_file(d.file("m.md2"), Bytes{'o', 'l', 'd'});
             chmod(d.file("m.md2").c_str(), 0444);
         },
         {"m.dkm"},
         "EInOutError",
         "File access denied."},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        ScratchDir dir;
        f.prepare(dir);
        const Result r = run_on(platform(), dir.path(), f.args);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.out.size(), 3u) << ::testing::PrintToString(r.out);
        const std::string& first = r.out[r.out.size() - 2];
        EXPECT_EQ(report_kind(first, platform().module), f.kind) << first;
        std::string message = f.message;
        const auto at = message.find("%d");
        if (at != std::string::npos) message.replace(at, 2, std::to_string(platform().negative_offset_error));
        EXPECT_EQ(r.out.back(), message + platform().line_end);
        if (exists(dir.file("m.md2"))) {
            EXPECT_NE(read_file(dir.file("m.md2")).size(), 304u) << "no conversion";
        }
    }
}

// Names with spaces and letters beyond ASCII, and the platform's own path forms: each must
// reach the same file, and the skin record gets the argument's UTF-8 bytes.
TEST_P(PlatformCli, NamesOfEveryForm) {
    const bool windows = std::string(platform().name) == "Windows";
    struct Name {
        std::string argument, folder, file;
    };
    std::vector<Name> names = {{"sub dir/mödel.dkm", "sub dir", "mödel"}};
    if (windows) {
        names.push_back({"sub dir\\mödel.dkm", "sub dir", "mödel"});
        names.push_back({"Z:mödel.dkm", "", "mödel"});  // the current folder of drive Z, which is /
    }
    for (const Name& n : names) {
        SCOPED_TRACE(n.argument);
        ScratchDir dir;
        const std::string folder = n.folder.empty() ? dir.path() : dir.file(n.folder);
        if (!n.folder.empty()) mkdir(folder.c_str(), 0755);
        write_file(folder + "/" + n.file + ".dkm", three_vertex_model(1));
        const Result r = run_on(platform(), dir.path(), {n.argument});
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
        const models::SkinSettings skin = named(models::replace_extension(n.argument, ".pcx"));
        ASSERT_TRUE(exists(folder + "/" + n.file + ".md2"));
        EXPECT_EQ(read_file(folder + "/" + n.file + ".md2"), convert(three_vertex_model(1), skin).md2);
    }
}

// Another program holds the target or the input open. Linux converts all the same; Windows
// refuses to replace a file so held, with every sharing too (a file open under any handle
// cannot be renamed over), or to read one held without sharing, and the old file stays; an
// input held with sharing converts. Windows says "access denied" (5) or "sharing violation"
// (32) by version and call; both are "File access denied.", as Linux's "text file busy" is.
TEST_P(PlatformCli, AFileHeldOpenByAnotherProgram) {
    const struct {
        const char* held_name;
        bool shared;
        bool refused_on_windows;
    } rows[] = {{"m.md2", false, true}, {"m.dkm", false, true}, {"m.md2", true, true}, {"m.dkm", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.held_name) + (row.shared ? ", shared" : ", not shared"));
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        const Bytes old = {'o', 'l', 'd'};
        write_file(dir.file("m.md2"), old);
        Result r;
        if (is_windows(platform())) {
            std::vector<std::string> words = {windows_helper(platform(), "hold_open"), row.held_name};
            if (row.shared) words.push_back("shared");
            Companion holder(dir.path(), words);
            ASSERT_EQ(holder.first_line(), "held");
            r = run_on(platform(), dir.path(), {"m.dkm"});
        } else {
            const int held = open(dir.file(row.held_name).c_str(), O_RDONLY);
            ASSERT_GE(held, 0);
            r = run_on(platform(), dir.path(), {"m.dkm"});
            close(held);
        }
        if (is_windows(platform()) && row.refused_on_windows) {
            EXPECT_EQ(r.status, 1);
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), "File access denied.\r");
            const std::string refused = std::string(row.held_name) == "m.md2" ? "replace m.md2" : "read m.dkm";
            EXPECT_NE(r.err.find("Velmora: cannot " + refused + ": another program has it open"), std::string::npos)
                << r.err;
            EXPECT_EQ(read_file(dir.file("m.md2")), old);
        } else {
            EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
            const models::SkinSettings skin = named("m.pcx");
            EXPECT_EQ(read_file(dir.file("m.md2")), convert(three_vertex_model(1), skin).md2);
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"})) << "no new file is left";
    }
}

// Broken models, a sample of the hostile-input suite's: cut short, and header words at
// hostile values. Each run ends with the right file or the report, never a crash, a file
// left behind or a changed input.
TEST_P(PlatformCli, HostileInputsEndCleanly) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (std::int32_t version : {1, 2}) {
        const Bytes whole = three_vertex_model(version);
        for (std::size_t length : {std::size_t{0}, std::size_t{79}, std::size_t{100}, whole.size() - 1})
            inputs.push_back({"v" + std::to_string(version) + " cut at " + std::to_string(length),
                              Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length))});
        const std::pair<std::size_t, std::int32_t> words[] = {
            {36, -1}, {64, 2147483647}, {40, -2147483647 - 1}, {20, 0}, {68, 250}};
        for (const auto& [at, value] : words) {
            Bytes b = whole;
            put_i32(b, at, value);
            inputs.push_back(
                {"v" + std::to_string(version) + " word " + std::to_string(at) + " = " + std::to_string(value), b});
        }
    }
    const models::SkinSettings skin = named("m.pcx");
    for (const auto& [what, dkm] : inputs) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), dkm);
        const Result r = run_on(platform(), dir.path(), {"m.dkm"});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
        EXPECT_EQ(read_file(dir.file("m.dkm")), dkm);
        Bytes expected;
        try {
            expected = convert(dkm, skin).md2;
        } catch (const models::Error&) {
            expected.clear();
        }
        if (r.status == 1) {
            ASSERT_GE(r.out.size(), 2u);
            EXPECT_NE(report_kind(r.out[r.out.size() - 2], platform().module), "") << r.out[r.out.size() - 2];
            EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
        } else if (!expected.empty()) {
            EXPECT_EQ(read_file(dir.file("m.md2")), expected);
        } else {
            EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
        }
    }
}

// The reader tests' models and the example: the same bytes as the in-memory conversion,
// which the reader tests load in assimp and in a real engine.
TEST_P(PlatformCli, TheReaderModelsComeOutByteForByte) {
    std::vector<Bytes> models_in = {read_file(EXAMPLE_MODEL)};
    for (std::int32_t version : {1, 2}) {
        model_maker::ModelShape shape;
        shape.version = version;
        shape.frames = 20;
        shape.vertices = 300;
        shape.triangles = 600;
        shape.texcoords = 300;
        shape.commands = 30;
        shape.command_vertices = 40;
        shape.frame_padding = version == 1 ? 3 : 11;
        shape.shuffled = true;
        models_in.push_back(model_maker::make_model(shape));
    }
    const models::SkinSettings skin = named("model.pcx");
    for (const Bytes& dkm : models_in) {
        ScratchDir dir;
        write_file(dir.file("model.dkm"), dkm);
        const Result r = run_on(platform(), dir.path(), {"model.dkm"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("model.md2")), convert(dkm, skin).md2);
    }
}

// A Wine prefix of its own for runs without the powers that let root read any file. Wine's
// server, which opens the files for its programs, starts anew for it with those runs' own
// powers. Drive C is the build prefix's; the registry is a copy.
class ShadowPrefix {
public:
    explicit ShadowPrefix(const std::string& base) {
        for (const char* name : {".update-timestamp", "system.reg", "user.reg", "userdef.reg"})
            write_file(dir_.file(name), read_file(base + "/" + name));
        mkdir(dir_.file("dosdevices").c_str(), 0755);
        for (const std::string& device : ScratchDir::names_of(base + "/dosdevices")) {
            char target[4096];
            const ssize_t n = readlink((base + "/dosdevices/" + device).c_str(), target, sizeof target - 1);
            if (n <= 0 || symlink(std::string(target, static_cast<std::size_t>(n)).c_str(),
                                  (dir_.file("dosdevices/") + device).c_str()) != 0)
                throw std::runtime_error("dosdevices");
        }
        if (symlink((base + "/drive_c").c_str(), dir_.file("drive_c").c_str()) != 0)
            throw std::runtime_error("drive_c");
    }
    ~ShadowPrefix() { run_program("wineserver", dir_.path(), {"-k"}, wine_options(dir_.path())); }
    ShadowPrefix(const ShadowPrefix&) = delete;
    ShadowPrefix& operator=(const ShadowPrefix&) = delete;
    const std::string& path() const { return dir_.path(); }

private:
    ScratchDir dir_;
};

// Without the powers to pass permission checks that root has, so that a file no one may read
// is refused to the run as it is to any user.
const char* const WITHOUT_OVERRIDES = "--bounding-set=-dac_override,-dac_read_search";

// What the probe and the run say of inputs that are no regular files, or that may not be
// read: devices and pipes are refused without being opened, and a denial is an error, not
// a missing file.
TEST_P(PlatformCli, TheProbeRefusesDevicesAndPipesAndReportsDenials) {
    enum class Setup { None, Pipe, UnreadableInput, ShutFolder };
    struct Probe {
        const char* name;
        std::string linux_argument, windows_argument;  // none: no such row on that platform
        Setup setup;
        const char* kind;     // of the report; none: no report, exit status 0
        std::string message;  // the last line; "%s" stands for the argument
    };
    const std::string NOT_REGULAR = "The input %s is not a regular file.";
    const Probe probes[] = {
        {"the null device", "/dev/null", "NUL", Setup::None, "EInvalidArgument", NOT_REGULAR},
        {"the console", "", "CON", Setup::None, "EInvalidArgument", NOT_REGULAR},
        {"a serial port", "", "COM1", Setup::None, "EInvalidArgument", NOT_REGULAR},
        // By the rule of the Windows versions before 11, which Wine keeps: any extension.
        {"a device's name with an extension", "", "nul.dkm", Setup::None, "EInvalidArgument", NOT_REGULAR},
        {"a named pipe", "pipe.dkm", "\\\\.\\pipe\\velmora-probe.dkm", Setup::Pipe, "EInvalidArgument", NOT_REGULAR},
        {"a named pipe that is not there", "", "\\\\.\\pipe\\velmora-none.dkm", Setup::None, nullptr,
         "File not found: %s"},
        {"an unreadable input", "locked.dkm", "locked.dkm", Setup::UnreadableInput, "EInOutError",
         "File access denied."},
        {"an input in a folder that may not be entered", "shut/m.dkm", "shut\\m.dkm", Setup::ShutFolder, "EInOutError",
         "File access denied."},
    };
    const bool windows = is_windows(platform());
    std::unique_ptr<ShadowPrefix> shadow;
    for (const Probe& p : probes) {
        const std::string& argument = windows ? p.windows_argument : p.linux_argument;
        if (argument.empty()) continue;
        SCOPED_TRACE(p.name);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        std::unique_ptr<Companion> server;
        bool denial = false;
        switch (p.setup) {
            case Setup::None: break;
            case Setup::Pipe:
                if (windows) {
                    server = std::make_unique<Companion>(
                        dir.path(),
                        std::vector<std::string>{windows_helper(platform(), "pipe_server"), "velmora-probe.dkm"});
                    ASSERT_EQ(server->first_line(), "ready");
                } else {
                    ASSERT_EQ(mkfifo(dir.file("pipe.dkm").c_str(), 0644), 0);
                }
                break;
            case Setup::UnreadableInput:
                write_file(dir.file("locked.dkm"), three_vertex_model(1));
                chmod(dir.file("locked.dkm").c_str(), 0);
                denial = true;
                break;
            case Setup::ShutFolder:
                mkdir(dir.file("shut").c_str(), 0755);
                write_file(dir.file("shut/m.dkm"), three_vertex_model(1));
                chmod(dir.file("shut").c_str(), 0);
                denial = true;
                break;
        }
        Result r;
        if (denial && running_as_root()) {
            std::vector<std::string> words = {WITHOUT_OVERRIDES};
            words.insert(words.end(), platform().command.begin(), platform().command.end());
            words.push_back(argument);
            if (windows && !shadow) shadow = std::make_unique<ShadowPrefix>(wine_prefix());
            r = run_program("setpriv", dir.path(), words, wine_options(windows ? shadow->path() : std::string()));
        } else {
            r = run_on(platform(), dir.path(), {argument});
        }
        chmod(dir.file("shut").c_str(), 0755);  // for the clean-up
        std::string message = p.message;
        if (message.find("%s") != std::string::npos) message.replace(message.find("%s"), 2, argument);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), message + platform().line_end);
        if (p.kind != nullptr) {
            EXPECT_EQ(r.status, 1);
            ASSERT_EQ(r.out.size(), 3u) << ::testing::PrintToString(r.out);
            EXPECT_EQ(report_kind(r.out[1], platform().module), p.kind) << r.out[1];
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.size(), 2u) << ::testing::PrintToString(r.out);
        }
        if (server) {
            EXPECT_EQ(server->finish(), "not connected") << "the probe must not connect to the pipe";
        }
        EXPECT_FALSE(exists(dir.file("m.md2")));
    }
}

// Names beside the target that look like the new file's, and names long in characters or in
// bytes: each run converts, and leaves the input, its output and what stood there before.
TEST_P(PlatformCli, LongNamesAndNamesBesideTheTarget) {
    const bool windows = is_windows(platform());
    const std::string separator = windows ? "\\" : "/";
    struct Row {
        std::string name;
        std::string argument;  // relative to the scratch folder, in the platform's form
        std::function<void(const ScratchDir&)> prepare;
        std::vector<std::string> kept;  // names in the scratch folder besides those of the run
    };
    std::vector<Row> rows;
    rows.push_back({"a file named .m.md2 beside the target",
                    "m.dkm",
                    [](const ScratchDir& d) { write_file(d.file(".m.md2"), Bytes{'x'}); },
                    {".m.md2"}});
    rows.push_back({"a folder named .m.md2 beside the target",
                    "m.dkm",
                    [](const ScratchDir& d) { mkdir(d.file(".m.md2").c_str(), 0755); },
                    {".m.md2"}});
    {
        // Past 260 characters: Windows' limit for a name not in its \\?\ form.
        std::string folders;
        for (int i = 0; i < 26; ++i) folders += "folder" + std::to_string(1000 + i) + separator;
        rows.push_back({"a path of more than 260 characters", folders + "m.dkm", nullptr, {"folder1000"}});
    }
    {
        // 250 characters in full, so that the new file's, 19 longer, passes 260.
        ScratchDir probe;
        const std::size_t full = windows_path(probe.path()).size() + 1;  // Z:\tmp\velmora-test-XXXXXX and '\'
        const std::string tail = separator + "m.dkm";
        std::string folder = "f" + std::string(250 - full - tail.size() - 1, 'x');
        rows.push_back({"a path of 250 characters, its new file's of more than 260", folder + tail, nullptr, {folder}});
    }
    {
        // 241 bytes, 121 characters: the new file's name is cut inside "ö" and backs off.
        std::string stem = "a";
        for (int i = 0; i < 120; ++i) stem += "\xc3\xb6";
        const std::string leftover = files::new_file_name(files::platform_files(), stem + ".md2", "0");
        rows.push_back({"a long name beyond ASCII, and a dead run's new file of it",
                        stem + ".dkm",
                        [leftover](const ScratchDir& d) {
                            write_file(d.file(leftover), Bytes{'d', 'e', 'a', 'd'});
                        },
                        {}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        std::string input = row.argument;
        if (windows) std::replace(input.begin(), input.end(), '\\', '/');
        const std::string folder =
            input.find('/') == std::string::npos ? dir.path() : dir.file(input.substr(0, input.rfind('/')));
        if (folder != dir.path()) {
            for (std::size_t at = input.find('/'); at != std::string::npos; at = input.find('/', at + 1))
                mkdir(dir.file(input.substr(0, at)).c_str(), 0755);
        }
        write_file(dir.file(input), three_vertex_model(1));
        if (row.prepare) row.prepare(dir);
        const Result r = run_on(platform(), dir.path(), {row.argument});
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(r.out);
        EXPECT_EQ(r.out, ended(platform(), {BANNER, "Opening files..."}));
        const models::SkinSettings skin = named(models::replace_extension(row.argument, ".pcx"));
        const std::string output = models::replace_extension(input, ".md2");
        ASSERT_TRUE(exists(dir.file(output)));
        EXPECT_EQ(read_file(dir.file(output)), convert(three_vertex_model(1), skin).md2);
        const std::string leaf_in = input.substr(input.rfind('/') + 1), leaf_out = output.substr(output.rfind('/') + 1);
        std::vector<std::string> expected = {leaf_in, leaf_out};
        if (folder != dir.path()) {
            EXPECT_EQ(ScratchDir::names_of(folder), (std::vector<std::string>{leaf_in, leaf_out}));
        }
        expected = folder != dir.path() ? std::vector<std::string>{} : expected;
        expected.insert(expected.end(), row.kept.begin(), row.kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.names(), expected);
    }
}

// Windows keeps a hidden or a system file from programs that rewrite files (CreateFile's
// CREATE_ALWAYS, copy), and a rename over it would lose the mark: such an output is refused
// and kept, as a read-only one is.
TEST_P(PlatformCli, HiddenAndSystemOutputsAreRefused) {
    if (!is_windows(platform())) GTEST_SKIP() << "a Windows file attribute";
    for (const char* mark : {"+h", "+s"}) {
        SCOPED_TRACE(mark);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(1));
        const Bytes old = {'o', 'l', 'd'};
        write_file(dir.file("m.md2"), old);
        ASSERT_EQ(run_wine(dir.path(), {"attrib", mark, "m.md2"}).status, 0);
        const Result r = run_on(platform(), dir.path(), {"m.dkm"});
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), "File access denied.\r");
        EXPECT_EQ(read_file(dir.file("m.md2")), old);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
    }
}

// Ctrl-C at a console while the run holds its new file open: the file goes with the run, an
// older output stays. The run is caught on a line it writes, which holds it until read; for
// the version prompt, the input's version word changes between the probe and the run.
TEST_P(PlatformCli, CtrlCRemovesTheNewFile) {
    if (!is_windows(platform())) GTEST_SKIP() << "Linux's stops: Cli.AnInterruptedRunLeavesNoHalfWrittenFile";
    struct Stop {
        const char* name;
        bool older_output;
        std::vector<std::string> when;  // the helper's words before "--"
        Lines lines;                    // the run's output up to the stop
    };
    const Stop stops[] = {
        {"with the new file open", false, {"Version 2"}, {BANNER + "\r", "Opening files\r", "Version 2"}},
        {"with the new file open and an older output",
         true,
         {"Version 2"},
         {BANNER + "\r", "Opening files\r", "Version 2"}},
        {"at the version prompt",
         true,
         {"Wrong model version: 7\\n", "Opening", "m.dkm", "4", "7"},
         {BANNER + "\r", "Opening files\r", "Wrong model version: 7\r"}},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(2));
        const Bytes old = {'o', 'l', 'd'};
        if (stop.older_output) write_file(dir.file("m.md2"), old);
        std::vector<std::string> words = {windows_helper(platform(), "on_console"), "stop"};
        words.insert(words.end(), stop.when.begin(), stop.when.end());
        words.insert(words.end(), {"--", windows_path(platform().command[1]), "m.dkm"});
        const Result r = run_on_terminal(dir.path(), words);
        ASSERT_FALSE(r.out.empty()) << r.err;
        EXPECT_EQ(r.out.back().compare(0, 5, "exit "), 0) << "the run has ended: " << r.out.back();
        EXPECT_EQ(Lines(r.out.begin(), r.out.end() - 1), stop.lines);
        if (stop.older_output) {
            EXPECT_EQ(read_file(dir.file("m.md2")), old);
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
        } else {
            EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
        }
    }
}

// Text beyond ASCII: a pipe or a file gets the UTF-8 bytes on every platform; a Windows
// console gets UTF-16, which it shows whatever its code page.
TEST_P(PlatformCli, TextBeyondAsciiOnPipesAndConsoles) {
    ScratchDir dir;
    const std::string name = is_windows(platform()) ? "J\xc3\xbcrgen\\none.dkm" : "J\xc3\xbcrgen/none.dkm";
    const std::string skin = is_windows(platform()) ? "C:\\J\xc3\xbcrgen\\skin.pcx" : "/J\xc3\xbcrgen/skin.pcx";
    const std::string not_found = "File not found: " + name;
    Result r = run_on(platform(), dir.path(), {name, "1", "1", skin});
    EXPECT_EQ(r.out, ended(platform(), {BANNER, not_found}));
    EXPECT_EQ(r.err, "") << "no file, no warning";
    // A model in that folder: the skin's warning, on standard error, holds the name too.
    mkdir(dir.file("J\xc3\xbcrgen").c_str(), 0755);
    write_file(dir.file("J\xc3\xbcrgen/m.dkm"), three_vertex_model(1));
    const std::string model = is_windows(platform()) ? "J\xc3\xbcrgen\\m.dkm" : "J\xc3\xbcrgen/m.dkm";
    const std::string warning =
        "Velmora: warning: " + models::replace_extension(model, ".md2") + ": skin name " + skin + ": " + ABSOLUTE_SKIN;
    const auto skin_lines = [](const Lines& lines) {
        Lines kept;  // the three-vertex model breaks Quake 2 rules of its own
        for (const std::string& line : lines)
            if (line.find(": skin name ") != std::string::npos) kept.push_back(line);
        return kept;
    };
    r = run_on(platform(), dir.path(), {model, "1", "1", skin});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(skin_lines(split_lines(r.err)), ended(platform(), {warning}));
    if (!is_windows(platform())) return;
    r = run_on_terminal(dir.path(), {windows_helper(platform(), "on_console"), "screen",
                                     windows_path(platform().command[1]), name, "1", "1", skin});
    EXPECT_EQ(r.out, (Lines{BANNER, not_found, "exit 0"}));
    r = run_on_terminal(dir.path(), {windows_helper(platform(), "on_console"), "screen",
                                     windows_path(platform().command[1]), model, "1", "1", skin});
    EXPECT_EQ(skin_lines(r.out), (Lines{warning}));
}

// A name with control bytes (here the skin name, in its warning): a pipe gets it byte for
// byte on every platform, a Windows console escaped as a terminal gets it on Linux (the
// Linux terminal: Cli's ControlBytes), so that it cannot move the cursor or retitle the window.
TEST_P(PlatformCli, ControlBytesInANameOnPipesAndConsoles) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    const std::string skin = "/\033]0;owned\007\033[31mred.pcx";
    const std::string head = "Velmora: warning: m.md2: skin name ";
    const auto skin_lines = [&](const Lines& lines) {
        Lines kept;  // the three-vertex model breaks Quake 2 rules of its own
        for (const std::string& line : lines)
            if (line.rfind(head, 0) == 0) kept.push_back(line);
        return kept;
    };
    const Result r = run_on(platform(), dir.path(), {"m.dkm", "1", "1", skin});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(skin_lines(split_lines(r.err)), ended(platform(), {head + skin + ": " + ABSOLUTE_SKIN}));
    if (!is_windows(platform())) return;
    const Result screen = run_on_terminal(dir.path(), {windows_helper(platform(), "on_console"), "screen",
                                                       windows_path(platform().command[1]), "m.dkm", "1", "1", skin});
    EXPECT_EQ(skin_lines(screen.out), (Lines{head + "/\\033]0;owned\\a\\033[31mred.pcx: " + ABSOLUTE_SKIN}));
}

// Skin names the file carries as given but that may not serve: one cut inside a character,
// an absolute one. A warning each on standard error; standard output and the file's bytes
// are what they are without it.
TEST_P(PlatformCli, SkinNameWarnings) {
    ScratchDir dir;
    const std::string here = is_windows(platform()) ? windows_path(dir.path()) + "\\m.dkm" : dir.file("m.dkm");
    std::string emoji_cut = std::string(62, 'a') + "\xf0\x9f\x98\x80";               // the record ends in a lone 0xF0
    std::string boundary_cut = std::string(61, 'a') + "\xc3\xbc" + "bbb";            // 63 bytes end at a character
    const std::string monster = "models/monsters/" + std::string(60, 'x') + ".pcx";  // loses its extension
    struct Row {
        std::vector<std::string> arguments;
        std::string skin_name;
        std::vector<std::string> warnings;  // after "skin name <name>: "
    };
    const Row rows[] = {
        {{"m.dkm", "1", "1", emoji_cut}, emoji_cut, {cut_skin(66, "\x9f\x98\x80", true)}},
        {{"m.dkm", "1", "1", boundary_cut}, boundary_cut, {cut_skin(66, "bbb", false)}},
        {{"m.dkm", "1", "1", monster}, monster, {cut_skin(80, std::string(13, 'x') + ".pcx", false)}},
        {{"m.dkm", "1", "1", std::string(63, 'a')}, std::string(63, 'a'), {}},
        {{"m.dkm", "1", "1", "models\\m\\skin.pcx"}, "models\\m\\skin.pcx", {backslash_skin("models/m/skin.pcx")}},
        {{"m.dkm", "1", "1", "C:\\skins\\m.pcx"}, "C:\\skins\\m.pcx", {ABSOLUTE_SKIN}},
        {{"m.dkm", "1", "1", "c:skins/m.pcx"}, "c:skins/m.pcx", {ABSOLUTE_SKIN}},
        {{"m.dkm", "1", "1", "/skins/m.pcx"}, "/skins/m.pcx", {ABSOLUTE_SKIN}},
        {{"m.dkm", "1", "1", "\\skins\\m.pcx"}, "\\skins\\m.pcx", {ABSOLUTE_SKIN}},
        {{"m.dkm", "1", "1", "models/m/skin.pcx"}, "models/m/skin.pcx", {}},
        {{here}, models::replace_extension(here, ".pcx"), {ABSOLUTE_SKIN}},  // the loop of a whole tree
    };
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.skin_name);
        const Result r = run_on(platform(), dir.path(), row.arguments);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ended(platform(), {BANNER, "Opening files..."}));
        models::SkinSettings skin;
        if (row.arguments.size() == 4) skin.skinWidth = skin.skinHeight = 1;
        models::set_skin_name(skin, row.skin_name);
        EXPECT_EQ(read_file(dir.file("m.md2")), convert(three_vertex_model(1), skin).md2);
        Lines expected, seen;
        const std::string head =
            "Velmora: warning: " + models::replace_extension(row.arguments[0], ".md2") + ": skin name ";
        for (const std::string& w : row.warnings) expected.push_back(head + row.skin_name.substr(0, 63) + ": " + w);
        for (const std::string& line : split_lines(r.err))  // the three-vertex model breaks Quake 2 rules of its own
            if (line.rfind(head, 0) == 0) seen.push_back(line);
        EXPECT_EQ(seen, ended(platform(), expected));
    }
    if (!is_windows(platform())) return;
    // What cmd.exe's Tab completion gives, and the skin name that comes of it.
    mkdir(dir.file("models").c_str(), 0755);
    write_file(dir.file("models/m.dkm"), three_vertex_model(1));
    const Result r = run_on(platform(), dir.path(), {"models\\m.dkm"});
    EXPECT_EQ(r.status, 0);
    const std::string warning =
        "Velmora: warning: models\\m.md2: skin name models\\m.pcx: " + backslash_skin("models/m.pcx");
    Lines seen;
    for (const std::string& line : split_lines(r.err))
        if (line.find(": skin name ") != std::string::npos) seen.push_back(line);
    EXPECT_EQ(seen, ended(platform(), {warning}));
}

// The report names the program's own file, whatever name or case started it.
TEST_P(PlatformCli, TheReportNamesTheProgramsOwnFile) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    Result r;
    if (is_windows(platform())) {
        std::string typed = platform().command[1];
        const std::size_t name = typed.find_last_of('/') + 1;
        std::transform(typed.begin() + static_cast<std::ptrdiff_t>(name), typed.end(),
                       typed.begin() + static_cast<std::ptrdiff_t>(name),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
        r = run_program("wine", dir.path(), {typed, "m.dkm", "12x", "1"}, wine_options());
    } else {
        ASSERT_EQ(symlink(VELMORA_BINARY, dir.file("velmora").c_str()), 0);
        r = run_program(dir.file("velmora"), dir.path(), {"m.dkm", "12x", "1"});
    }
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.out.size(), 3u) << ::testing::PrintToString(r.out);
    EXPECT_EQ(report_kind(r.out[1], platform().module), "EConvertError") << r.out[1];
}

// The help switches that users try first, on every platform, and files that are there but no
// model: a line on standard error and exit status 1, standard output the banner alone.
TEST_P(PlatformCli, HelpSwitchesAndFilesThatAreNoModels) {
    ScratchDir dir;
    Lines usage = banner_and_usage();
    for (const std::string& line : where_to_read()) usage.push_back(line);
    for (const char* word : {"/?", "-?", "-h", "--help"}) {
        SCOPED_TRACE(word);
        const Result r = run_on(platform(), dir.path(), {word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ended(platform(), usage));
        EXPECT_EQ(r.err, "");
    }
    Result r = run_on(platform(), dir.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), {BANNER, "Velmora " + std::string(VELMORA_VERSION_STRING)}));
    EXPECT_EQ(dir.names(), std::vector<std::string>{});

    // A file of that name is what was meant, on either system.
    write_file(dir.file("-h"), three_vertex_model(1));
    r = run_on(platform(), dir.path(), {"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ended(platform(), {BANNER, "Opening files..."}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"-h", "-h.md2"}));

    write_file(dir.file("ogre.md2"), convert(three_vertex_model(1)).md2);
    r = run_on(platform(), dir.path(), {"ogre.md2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ended(platform(), {BANNER}));
    EXPECT_EQ(r.err, "Velmora: ogre.md2 is already a Quake 2 model (MD2); nothing was written" +
                         std::string(platform().line_end) + "\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"-h", "-h.md2", "ogre.md2"}));
}

// cmd.exe hands b*.dkm to the program as typed: the run says that it converts one file at a
// time and shows the loop that converts each. Elsewhere the shell has expanded any pattern,
// and a name with a star is a name.
TEST_P(PlatformCli, WildcardsGiveTheLoopOnWindows) {
    ScratchDir dir;
    write_file(dir.file("b1.dkm"), three_vertex_model(1));
    write_file(dir.file("b2.dkm"), three_vertex_model(1));
    for (const char* pattern : {"b*.dkm", "b?.dkm"}) {
        SCOPED_TRACE(pattern);
        const Result r = run_on(platform(), dir.path(), {pattern});
        if (is_windows(platform())) {
            EXPECT_EQ(r.status, 1);
            ASSERT_EQ(r.out.size(), 3u) << ::testing::PrintToString(r.out);
            EXPECT_EQ(report_kind(r.out[1], platform().module), "EInvalidArgument") << r.out[1];
            EXPECT_EQ(r.out[2], "Velmora converts one file at a time, and " + std::string(pattern) +
                                    " names several: for %f in (" + pattern +
                                    ") do Velmora \"%f\" converts each of them (%%f in a batch file).\r");
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, (Lines{BANNER, "File not found: " + std::string(pattern)}));
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"b1.dkm", "b2.dkm"}));
    }
    if (!is_windows(platform())) return;
    // A pattern that matches no file, or one: said as it is.
    const struct {
        const char* pattern;
        std::string message;
    } rows[] = {
        {"c*.dkm", "No file matches c*.dkm (Velmora converts one file at a time, and takes no pattern)."},
        {"b1*.dkm",
         "Velmora takes no pattern, and b1*.dkm matches one file: for %f in (b1*.dkm) do Velmora \"%f\" "
         "converts each of them (%%f in a batch file)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        const Result r = run_on(platform(), dir.path(), {row.pattern});
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.out.size(), 3u) << ::testing::PrintToString(r.out);
        EXPECT_EQ(report_kind(r.out[1], platform().module), "EInvalidArgument") << r.out[1];
        EXPECT_EQ(r.out[2], row.message + "\r");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"b1.dkm", "b2.dkm"}));
    }
}

// A name that Windows refuses outright: the report keeps Windows' own number, as for any
// failure outside the message table, and standard error says what it means.
TEST_P(PlatformCli, AnInvalidWindowsNameIsSaidInPlainWords) {
    if (!is_windows(platform())) GTEST_SKIP() << "every byte but '/' and NUL may stand in a POSIX name";
    ScratchDir dir;
    const Result r = run_on(platform(), dir.path(), {"a<b.dkm"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.out.size(), 3u) << ::testing::PrintToString(r.out);
    EXPECT_EQ(report_kind(r.out[1], platform().module), "EInOutError") << r.out[1];
    EXPECT_EQ(r.out[2], "I/O error 123.\r");
    EXPECT_EQ(r.err,
              "Velmora: a<b.dkm: Invalid filename. Windows takes no \" < > | in a name, and a colon only after "
              "a drive letter\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// Windows opens a file by its 8.3 short name, by its name with trailing dots and blanks,
// which it drops, by a name that ends in a "." part or in a part that a ".." undoes, and in
// any case: the output goes beside the file read, under that file's own name, and replaces
// its older output.
TEST_P(PlatformCli, TheOutputTakesTheNameOfTheFileWindowsOpened) {
    if (!is_windows(platform())) GTEST_SKIP() << "Windows' names";
    ScratchDir dir;
    write_file(dir.file("tris_model_long.dkm"), three_vertex_model(1));
    const Result found = run_wine(dir.path(), {windows_helper(platform(), "short_name"), "tris_model_long.dkm"});
    ASSERT_EQ(found.out.size(), 1u);
    std::string short_name = found.out[0];
    if (!short_name.empty() && short_name.back() == '\r') short_name.pop_back();
    ASSERT_NE(short_name, "tris_model_long.dkm") << "no 8.3 name";
    for (const std::string& typed :
         {short_name, std::string("tris_model_long.dkm."), std::string("tris_model_long.dkm ."),
          std::string("tris_model_long.dkm  "), std::string("TRIS_MODEL_LONG.DKM"),
          std::string("tris_model_long.dkm\\."), std::string("tris_model_long.dkm/."),
          std::string("tris_model_long.dkm\\sub\\.."), std::string("tris_model_long.dkm\\..\\tris_model_long.dkm"),
          std::string(".\\tris_model_long.dkm.")}) {
        SCOPED_TRACE(typed);
        write_file(dir.file("tris_model_long.md2"), Bytes{'o', 'l', 'd'});
        const Result r = run_on(platform(), dir.path(), {typed});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ended(platform(), {BANNER, "Opening files..."}));
        const models::SkinSettings skin = named(models::replace_extension(typed, ".pcx"));  // the name as typed
        EXPECT_EQ(read_file(dir.file("tris_model_long.md2")), convert(three_vertex_model(1), skin).md2);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"tris_model_long.dkm", "tris_model_long.md2"}));
    }
}

// A name that ends in a separator asks for a folder, and names no file where a file stands
// (Linux: ENOTDIR; Windows refuses such a name for a file): as a missing file, on every
// platform, with nothing written.
TEST_P(PlatformCli, ANameThatEndsInASeparatorNamesNoFile) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    std::vector<std::string> names = {"m.dkm/"};
    if (is_windows(platform())) names.push_back("m.dkm\\");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Result r = run_on(platform(), dir.path(), {name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ended(platform(), {BANNER, "File not found: " + name}));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"m.dkm"});
    }
}

// How the console is set up for a run under Wine, which makes a console of a terminal.
enum class Started { OwnConsole, FromExplorer, FromLauncher, FromShell, OutputPiped, InputRedirected };

struct ConsoleRun {
    int status = -1;
    std::string screen;   // what reached the terminal, without its control sequences
    bool waited = false;  // still running a second after the prompt, until Enter was pressed
};

// Runs Velmora.exe through Wine on a pseudo-terminal that stands for a console window: Wine
// makes a console of it. Started alone with every stream on it, the console holds the program
// alone; from cmd.exe it holds the shell too. Started by leave_console, the program is left
// alone on it as a program with no console leaves it, and as Explorer does for a drop or a
// double-click when the helper is copied as explorer.exe. Enter is pressed once the prompt shows.
ConsoleRun run_on_console(const Platform& platform, const std::string& dir, const std::vector<std::string>& args,
                          Started started) {
    int terminal = -1, console = -1, out[2];
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 400;
    if (openpty(&terminal, &console, nullptr, nullptr, &size) != 0 || pipe(out) != 0)
        throw std::runtime_error("openpty");
    Launch launch = wine_launch(dir, 60);  // a wait that no one ends shows as 128 + 14
    launch.in = started == Started::InputRedirected ? -1 : console;
    launch.out = started == Started::OutputPiped ? out[1] : console;
    launch.err = console;
    std::vector<std::string> words;
    ScratchDir helpers;
    if (started == Started::FromShell) {
        words = {"cmd", "/c", windows_path(platform.command[1])};
    } else if (started == Started::FromExplorer || started == Started::FromLauncher) {
        const std::string launcher = helpers.file(started == Started::FromExplorer ? "explorer.exe" : "launcher.exe");
        write_file(launcher, read_file(windows_helper(platform, "leave_console")));
        words = {launcher, windows_path(platform.command[1])};
    } else {
        words = {platform.command[1]};
    }
    words.insert(words.end(), args.begin(), args.end());
    const int pid = start_program("wine", words, launch);
    close(console);
    close(out[1]);
    const std::string PROMPT = "Press Enter to close this window.";
    ConsoleRun run;
    std::string raw;
    bool pressed = false;
    for (;;) {
        pollfd fds[2] = {{terminal, POLLIN, 0}, {out[0], POLLIN, 0}};
        poll(fds, 2, 100);
        for (const pollfd& p : fds) {
            char buffer[4096];
            const ssize_t n = (p.revents & POLLIN) != 0 ? read(p.fd, buffer, sizeof buffer) : 0;
            if (n > 0 && p.fd == terminal) raw.append(buffer, static_cast<std::size_t>(n));
        }
        if (has_ended(pid, run.status)) break;
        if (!pressed && raw.find(PROMPT) != std::string::npos) {
            sleep(1);
            run.waited = !has_ended(pid, run.status);
            if (!run.waited) break;
            pressed = write(terminal, "\r", 1) == 1;
        }
    }
    close(terminal);
    close(out[0]);
    // Wine draws the console on the terminal: cursor moves, erasures, line ends as CR CR LF.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[i]))) ++i;
        } else if (raw[i] != '\r') {
            run.screen += raw[i];
        }
    }
    return run;
}

// A window that Explorer opened for the run alone (a model dropped on Velmora.exe, a double
// click) would close with the run, and its lines with it: the run asks for Enter and waits,
// after a conversion, the usage text or the fatal report alike. Under a shell, with a pipe for
// its output or with its input redirected, it is a script's or a user's who reads on, and the
// run ends at once; so it does when a program with no console started it (a launcher, an
// editor's tool), which gives it a console of its own that no one may be looking at.
TEST_P(PlatformCli, AConsoleOfItsOwnWaitsForEnter) {
    if (!is_windows(platform())) GTEST_SKIP() << "a terminal stays open when a Linux program ends";
    struct Row {
        const char* name;
        Started started;
        std::vector<std::string> args;
        int status;
        bool waits;
    };
    const Row rows[] = {
        {"a model dropped on it", Started::FromExplorer, {"m.dkm"}, 0, true},
        {"a double click", Started::FromExplorer, {}, 0, true},
        {"a fatal report", Started::FromExplorer, {"m.dkm", "12x", "1"}, 1, true},
        {"a launcher with no console", Started::FromLauncher, {"m.dkm"}, 0, false},
        {"a launcher with no console, a fatal report", Started::FromLauncher, {"m.dkm", "12x", "1"}, 1, false},
        {"alone on a console that no shell gave it", Started::OwnConsole, {"m.dkm"}, 0, false},
        {"from cmd.exe", Started::FromShell, {"m.dkm"}, 0, false},
        {"its output piped", Started::OutputPiped, {"m.dkm"}, 0, false},
        {"its input redirected", Started::InputRedirected, {"m.dkm"}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        write_file(dir.file("m.dkm"), three_vertex_model(2));
        ConsoleRun r = run_on_console(platform(), dir.path(), row.args, row.started);
        // Wine's cmd.exe, on a loaded machine, now and then takes its whole command line for the
        // name of one program before Velmora.exe ever starts; that run says nothing of Velmora's.
        if (row.started == Started::FromShell && r.screen.find("Can't recognize") != std::string::npos)
            r = run_on_console(platform(), dir.path(), row.args, row.started);
        EXPECT_EQ(r.status, row.status) << r.screen;
        EXPECT_EQ(r.waited, row.waits) << r.screen;
        EXPECT_EQ(r.screen.find("Press Enter to close this window.") != std::string::npos, row.waits) << r.screen;
        if (row.started != Started::OutputPiped) {
            EXPECT_NE(r.screen.find(row.args.empty()  ? "Usage: "
                                    : row.status == 0 ? "Version 2: Possible loss"
                                                      : "'12x' is not a valid"),
                      std::string::npos)
                << r.screen;
        }
        if (row.status == 0 && !row.args.empty()) {
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
        }
    }
}

std::string platform_name(const ::testing::TestParamInfo<std::size_t>& info) { return platforms()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(Platforms, PlatformCli, ::testing::Range<std::size_t>(0, platforms().size()), platform_name);

}  // namespace
