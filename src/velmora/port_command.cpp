// The port's command lines: read here, run by the port layer.
#include <algorithm>
#include <chrono>
#include <new>

#include "driver.h"
#include "game_files.h"
#include "game_port.h"
#include "platform_process.h"

namespace program {

using models::Console;

namespace {

// A command line of the port's that cannot run.
struct EUsage : models::Error {
    explicit EUsage(const std::string& message) : Error(message, models::current_code_address()) {}
    const char* kind() const noexcept override { return "EUsage"; }
};

// Only the first word is tested against these three. run_port_command also asks names_a_file, so a
// file in the working folder whose name is exactly --list goes to the file commands instead.
bool is_port_option(const std::string& word) { return word == "--port" || word == "--list" || word == "--extract"; }

// Looked at quietly: a name that cannot be looked at is the single-file command's, which
// tells why as it always has.
bool names_a_file(const std::string& word, files::FileSystem& files) {
    try {
        // A word for which platform::names_several_files is true counts as no file, and
        // file_exists is never asked about it.
        return !platform::names_several_files(word) && files.file_exists(word);
    } catch (const models::Error&) {
        return false;
    }
}

bool dropped_kind(const std::string& word) {
    // Only the extension is checked here. run_port_command tests this before names_a_file, so a
    // word with another extension costs no file look-up.
    return port::has_extension(word, ".dkm") || port::has_extension(word, ".pak");
}

unsigned parse_jobs(const std::string& text) {
    // Decimal digits alone: a thread count is never negative, hexadecimal or blank-led.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        throw EUsage("-j wants a number of threads from 1 to 1024, not '" + text + "'");
    // At most four digits reach stoul, so the value is at most 9999 and fits unsigned. '0' and
    // '0000' pass the digit test but are refused by the range check. '1024' passes and '1025' does
    // not.
    const unsigned n = static_cast<unsigned>(std::stoul(text));
    if (n < 1 || n > 1024) throw EUsage("-j wants a number of threads from 1 to 1024, not '" + text + "'");
    return n;
}

// The match is exact and case-sensitive, so 'TGA' gets the usage error.
port::SkinFormat parse_skins(const std::string& text) {
    if (text == "tga") return port::SkinFormat::Tga;
    if (text == "pcx") return port::SkinFormat::Pcx;
    if (text == "none") return port::SkinFormat::None;
    throw EUsage("--skins wants tga, pcx or none, not '" + text + "'");
}

// has_output is kept apart from options.output so that a second -o is caught, and so that an
// explicit empty -o can be told from no -o at all.
struct PortLine {
    enum class Mode { Port, List, Extract } mode = Mode::Port;
    bool help = false;
    port::PortOptions options;
    bool has_output = false;
};

// arguments[0] is read without a check: the caller passes only a line whose first word is one of
// the three port options.
PortLine parse(const std::vector<std::string>& arguments) {
    PortLine line;
    line.mode = arguments[0] == "--list"      ? PortLine::Mode::List
                : arguments[0] == "--extract" ? PortLine::Mode::Extract
                                              : PortLine::Mode::Port;
    bool options_end = false;
    bool has_report = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Takes the next word as this option's value and advances i, so the loop skips that word.
        // An option given as the last word throws instead. A value may itself start with '-', so
        // '-o -x' takes -x as the folder.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw EUsage(word + " wants a value");
            return arguments[++i];
        };
        // After '--', every word is a source. A lone '-' and an empty word are sources too, so an
        // empty word reaches the count checks below instead of being an unknown option.
        if (options_end || word.empty() || word[0] != '-' || word == "-") {
            line.options.sources.push_back(word);
        } else if (word == "--") {
            options_end = true;
        } else if (word == "--help" || word == "-h") {
            line.help = true;
        } else if ((word == "-o" || word == "--output") && line.mode != PortLine::Mode::List) {
            // Two folders for one port is a slip (which one was meant?), never a choice to make quietly.
            if (line.has_output) throw EUsage("-o is given twice; the port writes to one folder");
            line.options.output = value();
            line.has_output = true;
        } else if (word == "--report" && line.mode == PortLine::Mode::Port) {
            if (has_report) throw EUsage("--report is given twice; the port writes one report");
            line.options.report = value();
            has_report = true;
        } else if (word == "-j" && line.mode == PortLine::Mode::Port) {
            line.options.threads = parse_jobs(value());
        } else if (word.compare(0, 2, "-j") == 0 && word.size() > 2 && line.mode == PortLine::Mode::Port) {
            // The joined form: '-j8' gives 8, and '-jx' fails in parse_jobs. A repeated -j or
            // --skins is not refused, and the last one wins, unlike -o and --report.
            line.options.threads = parse_jobs(word.substr(2));
        } else if (word == "--skins" && line.mode == PortLine::Mode::Port) {
            line.options.skins = parse_skins(value());
        } else {
            // Options of another mode also land here, for example --report or -j after --list, and
            // -o after --list.
            throw EUsage("unknown option " + word + " for " + arguments[0]);
        }
    }
    // With --help, the source and -o rules are skipped, so '--extract --help' succeeds with no
    // archive.
    if (line.help) return line;
    const std::size_t sources = line.options.sources.size();
    if (line.mode == PortLine::Mode::Port && sources == 0) throw EUsage("--port wants at least one source");
    // --list and --extract take exactly one source, so '--list a.pak b.pak' fails here.
    if (line.mode != PortLine::Mode::Port && sources != 1) throw EUsage(arguments[0] + " wants one archive");
    if (line.mode != PortLine::Mode::List && !line.has_output) throw EUsage(arguments[0] + " wants -o FOLDER");
    // The value lambda accepts an empty word, so an empty -o folder is caught only here, after the
    // mode checks.
    if (line.has_output && line.options.output.empty()) throw EUsage("-o wants a folder, not an empty name");
    return line;
}

// The console lines of one single-file conversion, counted for the summary of dropped files.
class CountingConsole final : public Console {
public:
    // Wraps the caller's console for one dispatch_model call. Only write_warning is counted; lines
    // and waits pass straight through.
    explicit CountingConsole(Console& inner) : inner_(inner) {}
    void write_line(const std::string& line) override { inner_.write_line(line); }
    void wait_for_line() override { inner_.wait_for_line(); }
    void write_warning(const std::string& line) override {
        ++warnings;
        inner_.write_warning(line);
    }
    // run_dropped reads this after a conversion to mark the model as one with warnings. A new
    // CountingConsole is made for each file, so the count starts at zero for each.
    int warnings = 0;

private:
    Console& inner_;
};

// Files are handled in the given order. Each failure is written and tallied and the loop goes on,
// so one bad file never stops the rest.
int run_dropped(const std::vector<std::string>& arguments, Console& console, files::FileSystem& files) {
    const auto started = std::chrono::steady_clock::now();
    // Each model is converted as the one-argument command converts it, with its lines: the
    // banner comes first, once.
    console.write_line("Velmora convert Daikatana models to Quake 2 models");
    port::PortTally total;
    for (const std::string& file : arguments) {
        // A PAK is ported as a whole game into the folder named after it without its extension:
        // 'maps.pak' goes to 'maps'. Its warnings reach the plain console, and port_game's own
        // tally is added in.
        if (port::has_extension(file, ".pak")) {
            port::PortOptions options;
            options.sources = {file};
            options.output = models::replace_extension(file, "");
            try {
                total.add(port::port_game(options, files, console));
            } catch (const models::Error& error) {
                console.write_warning("Velmora: " + file + ": " + error.what());
                // A PAK that cannot be ported counts as one failed model, whatever number of
                // models it holds.
                ++total.models_failed;
                total.failed.push_back(file);
            }
            continue;
        }
        CountingConsole counted(console);
        try {
            // skin_settings is given only the file's name, as a one-argument command line would
            // have it.
            dispatch_model(file, skin_settings({file}), counted, files);
            ++total.models_ported;
            if (counted.warnings > 0) ++total.models_with_warnings;
        } catch (const models::Error& error) {
            console.write_warning("Velmora: " + file + ": " + error.what());
            ++total.models_failed;
            total.failed.push_back(file);
        }
    }
    // The seconds cover the whole loop, PAK ports and single conversions alike.
    total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    console.write_line(port::summary_line(total));
    // The status is 0 only when the combined tally's all_written holds. A single failure among
    // many files gives 1.
    return total.all_written() ? 0 : 1;
}

int run_port_line(const std::vector<std::string>& arguments, Console& console, files::FileSystem& files) {
    PortLine line;
    try {
        // Only EUsage is caught here. Errors from listing, extracting or porting pass up to
        // run_port_command's handlers.
        line = parse(arguments);
    } catch (const EUsage& error) {
        console.write_warning(std::string("Velmora: ") + error.what() + "; Velmora " + arguments[0] +
                              " --help tells how");
        // This status is kept apart from the 1 of a failed run, so a script can tell a command
        // line that cannot run from a conversion that failed.
        return USAGE_STATUS;
    }
    if (line.help) {
        for (const std::string& text : port_usage()) console.write_line(text);
        return 0;
    }
    switch (line.mode) {
        // List and extract give their own success flag and write no summary line; only a port
        // writes one.
        case PortLine::Mode::List: return port::list_archive(line.options.sources[0], files, console) ? 0 : 1;
        case PortLine::Mode::Extract:
            return port::extract_archive(line.options.sources[0], line.options.output, files, console) ? 0 : 1;
        case PortLine::Mode::Port: break;
    }
    const port::PortTally tally = port::port_game(line.options, files, console);
    console.write_line(port::summary_line(tally));
    return tally.all_written() ? 0 : 1;
}

}  // namespace

std::vector<std::string> port_usage() {
    return {
        "Usage: Velmora --port SOURCE... -o FOLDER [--report FILE] [-j N] [--skins tga|pcx|none]",
        "       Velmora --list ARCHIVE",
        "       Velmora --extract ARCHIVE -o FOLDER",
        "       Velmora FILE.dkm|FILE.pak FILE.dkm|FILE.pak...",
        "--port writes every model of the sources to FOLDER/<game path>.md2 (lowered), with its skins",
        "  as FOLDER/<skin path>.tga; a SOURCE is a game folder, a data folder, a PAK archive, a folder",
        "  of loose files or a DKM file, and a later one wins for the same game path.",
        "  --report FILE writes a JSON report; -j N converts on N threads (default: the cores);",
        "  --skins pcx writes 8-bit PCX skins, --skins none names the skins and writes none.",
        "--list prints a line per entry: name, size, stored size, compressed or stored.",
        "--extract writes every entry of ARCHIVE into FOLDER under its name.",
        "Files given together, each a DKM or PAK file that exists: each DKM converted as",
        "  Velmora FILE.dkm converts it, each PAK ported into the folder beside it of its name.",
        "Exit status: 0 when everything was written, 1 when anything failed, 2 for a command line",
        "  that cannot run.",
    };
}

std::optional<int> run_port_command(const std::vector<std::string>& arguments, Console& console,
                                    files::FileSystem& files) {
    if (arguments.empty()) return std::nullopt;
    try {
        // A word such as --list goes to the port commands only when no file by that exact name
        // exists.
        if (is_port_option(arguments[0]) && !names_a_file(arguments[0], files))
            return run_port_line(arguments, console, files);
        // Dropped files: every word a DKM or PAK file that is there, so that none can be a size
        // or a skin name of the single-file command; or one PAK, which that command cannot read.
        // One DKM alone is the single-file command's, and never looked at here.
        if (arguments.size() == 1 && !port::has_extension(arguments[0], ".pak")) return std::nullopt;
        // Every word must pass both tests. One word that fails leaves the whole line to the
        // single-file command, so 'a.dkm 128' is never run here.
        const bool all_dropped = std::all_of(arguments.begin(), arguments.end(), [&](const std::string& word) {
            return dropped_kind(word) && names_a_file(word, files);
        });
        if (all_dropped) return run_dropped(arguments, console, files);
    } catch (const models::Error& error) {
        console.write_warning(std::string("Velmora: ") + error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        console.write_warning("Velmora: Out of memory");
        return 1;
    }
    // Any other line, including one whose words are not all dropped files, is left to the caller.
    return std::nullopt;
}

}  // namespace program
