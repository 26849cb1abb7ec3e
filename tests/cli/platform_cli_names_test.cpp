// The command-line table's rows of names and files on each platform: devices, pipes and
// denials at the probe, long names and names beside the target, hidden and system outputs,
// names Windows refuses or opens under another form, and names that end in a separator.
#include "platform_cli.h"

namespace {

using namespace test_support;
using namespace platform_cli;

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

}  // namespace
