// The console of POSIX systems: standard output, standard error and standard input, and the
// line of progress drawn on a terminal.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform_process.h"
#include "posix.h"

namespace platform {

using models::Console;
using models::EInOutError;
using models::Error;
using namespace posix;

namespace posix {

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            raise_write_error(errno);
        }
        if (put == 0) throw EInOutError(EInOutError::DISK_FULL);
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace posix

namespace {

class PosixConsole final : public Console {
public:
    void write_line(const std::string& line) override { write_all(STDOUT_FILENO, shown(out_terminal_, line) + "\n"); }

    void write_fields(const std::vector<std::string>& fields) override {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + shown(out_terminal_, fields[i]);
        write_all(STDOUT_FILENO, line + "\n");
    }

    void wait_for_line() override {
        // Only a person at a terminal is waited for: from a pipe or a file, the line is meant
        // for someone else (the next name of a `while read` loop), and is left to them.
        if (::isatty(STDIN_FILENO) != 1) return;
        // A byte at a time, so that exactly one line is taken from an input that others share.
        for (;;) {
            char c = 0;
            const ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got == 0 || (got == 1 && c == '\n')) return;
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno == EBADF) return;  // no standard input at all: as at its end
                throw io_error(errno);
            }
        }
    }

    void write_warning(const std::string& line) override {
        try {
            write_all(STDERR_FILENO, shown(err_terminal_, line) + "\n");
        } catch (const EInOutError&) {
            // dropped: a warning never changes how the run ends
        }
    }

private:
    static std::string shown(bool terminal, const std::string& line) {
        return terminal ? shown_on_terminal(line) : line;
    }
    const bool out_terminal_ = ::isatty(STDOUT_FILENO) == 1;
    const bool err_terminal_ = ::isatty(STDERR_FILENO) == 1;
};

}  // namespace

Console& console() {
    static PosixConsole console;
    return console;
}

// A terminal stays open when the program ends.
void hold_own_console(Console&) noexcept {}

void show_progress(const std::string& line) noexcept {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (!terminal) return;
    struct ::winsize size {};
    std::size_t width = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) width = size.ws_col;
    std::string shown = shown_on_terminal(line);
    // One column short of the width, so that the terminal never wraps it to a second line.
    if (shown.size() >= width) shown.resize(width - 1);
    try {
        write_all(STDERR_FILENO, "\r" + shown + "\033[K");
    } catch (const Error&) {
        // progress that cannot be shown changes nothing of the run
    }
}

}  // namespace platform
