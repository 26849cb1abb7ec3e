// The command-line table's rows of stops and consoles on each platform: Ctrl-C, text beyond
// ASCII and control bytes on pipes and consoles, the warnings and reports as shown, help
// switches, wildcards, and a console of its own that waits for Enter.
#include "platform_cli.h"

namespace {

using namespace test_support;
using namespace platform_cli;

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

}  // namespace
