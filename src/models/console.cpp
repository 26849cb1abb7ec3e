#include <istream>
#include <ostream>

#include "models.h"

namespace models {

namespace {
// The number a stream gives no better word for: an input/output failure.
constexpr int STREAM_FAILURE = 5;
}  // namespace

void Console::write_fields(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    write_line(line);
}

void StreamConsole::write_line(const std::string& line) {
    out_ << line << '\n';
    out_.flush();  // whole before the program goes on or waits
    if (!out_) throw EInOutError(EInOutError::DISK_FULL);
}

void StreamConsole::wait_for_line() {
    std::string discarded;
    std::getline(in_, discarded);
    if (in_.bad()) throw EInOutError::system(STREAM_FAILURE);
    in_.clear();  // the end of input is an answer too
}

void StreamConsole::write_warning(const std::string& line) {
    if (warnings_ != nullptr) *warnings_ << line << '\n';
}

}  // namespace models
