// The built program's names and lines on terminals and pipes: control bytes escaped on a
// terminal as on a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include <fstream>

#include "model_maker.h"
#include "platform_process.h"
#include "test_support.h"

namespace {

using namespace test_support;

struct Streams {
    int status = -1;
    std::string out, err;
};
Streams run_on_terminals(const std::string& dir, const std::vector<std::string>& args, bool out_terminal,
                         bool err_terminal) {
    int reader[2], writer[2];
    for (int i = 0; i < 2; ++i) {
        const bool terminal = i == 0 ? out_terminal : err_terminal;
        int ends[2];
        if (terminal) {
            termios raw{};
            cfmakeraw(&raw);  // no line ends turned into CR LF: the bytes as written
            if (openpty(&ends[0], &ends[1], nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
        } else if (pipe(ends) != 0) {
            throw std::runtime_error("pipe");
        }
        reader[i] = ends[0];
        writer[i] = ends[1];
    }
    Launch launch;
    launch.dir = dir;
    launch.out = writer[0];
    launch.err = writer[1];
    const int pid = start_program(VELMORA_BINARY, args, launch);
    close(writer[0]);
    close(writer[1]);
    Streams s;
    std::string* text[2] = {&s.out, &s.err};
    pollfd fds[2] = {{reader[0], POLLIN, 0}, {reader[1], POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {  // a terminal whose other end is closed reads as an error (EIO)
                close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                text[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    s.status = wait_for(pid);
    return s;
}

struct ControlCase {
    const char* name;
    void (*prepare)(const ScratchDir&);
    std::vector<std::string> args;
    bool on_error;      // the line goes to standard error
    std::string line;   // as a pipe gets it, byte for byte
    std::string shown;  // as a terminal gets it
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

const std::string ABSOLUTE_SKIN_WARNING =
    ": absolute, but Quake 2 looks skins up inside its game folder (convert from the game folder with a relative "
    "path, such as models/ogre/tris.dkm, or give the skin name)";

const ControlCase CONTROL_CASES[] = {
    {"a missing input",
     [](const ScratchDir&) {},
     {"a\033]0;owned\007b\nc\177.dkm"},
     false,
     "File not found: a\033]0;owned\007b\nc\177.dkm",
     "File not found: a\\033]0;owned\\ab\\nc\\177.dkm"},
    // CSI as the C1 control U+009B and as the byte 0x9B alone, which some terminals take
    // for ESC [; a character beyond ASCII whose UTF-8 holds a byte of that range stays.
    {"C1 controls in a missing input",
     [](const ScratchDir&) {},
     {"a\xc2\x9b"
      "2Jb\x9b"
      "2Jc\xf0\x9f\x98\x80.dkm"},
     false,
     "File not found: a\xc2\x9b"
     "2Jb\x9b"
     "2Jc\xf0\x9f\x98\x80.dkm",
     "File not found: a\\302\\2332Jb\\2332Jc\xf0\x9f\x98\x80.dkm"},
    {"a pipe as the input, in the report",
     [](const ScratchDir& d) { ASSERT_EQ(mkfifo(d.file("p\033[2Jq.dkm").c_str(), 0644), 0); },
     {"p\033[2Jq.dkm"},
     false,
     "The input p\033[2Jq.dkm is not a regular file.",
     "The input p\\033[2Jq.dkm is not a regular file."},
    {"a warning for the skin name",
     [](const ScratchDir& d) { write_file(d.file("m.dkm"), three_vertex_model(1)); },
     {"m.dkm", "1", "1", "/\033[31mred\tskin.pcx"},
     true,
     "Velmora: warning: m.md2: skin name /\033[31mred\tskin.pcx" + ABSOLUTE_SKIN_WARNING,
     "Velmora: warning: m.md2: skin name /\\033[31mred\\tskin.pcx" + ABSOLUTE_SKIN_WARNING},
};

class ControlBytes : public ::testing::TestWithParam<ControlCase> {};

// A name can hold ESC, BEL or a line end, which on a terminal move the cursor, retitle the
// window or fake a line: a terminal gets them escaped as ls -b shows them. A pipe, read by
// scripts, gets every byte as it is.
TEST_P(ControlBytes, EscapedOnATerminalAsTheyAreOnAPipe) {
    const ControlCase& c = GetParam();
    ScratchDir dir;
    c.prepare(dir);
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        const Streams s = run_on_terminals(dir.path(), c.args, terminal && !c.on_error, terminal && c.on_error);
        const std::string& text = c.on_error ? s.err : s.out;
        const std::string expected = (terminal ? c.shown : c.line) + "\n";
        EXPECT_NE(text.find(expected), std::string::npos) << ::testing::PrintToString(text);
        EXPECT_EQ((c.on_error ? s.out : s.err).find('\033'), std::string::npos) << "the other stream";
        EXPECT_EQ(s.out.compare(0, BANNER.size() + 1, BANNER + "\n"), 0) << "the banner, whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ControlBytes, ::testing::ValuesIn(CONTROL_CASES));

}  // namespace
