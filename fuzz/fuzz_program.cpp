// libFuzzer target: the whole program, from the argument words to the exit status, on a file
// system and a console in memory, with one fault of the plan's. Each input is laid out as
// files, run, and then checked against what the program promises, trapping on any breach:
//   - the run ends with status 0 or 1, and the console holds the documented lines (the fatal
//     report, at status 1, comes behind them);
//   - the older output is unchanged, or is exactly what the in-memory conversion makes of the
//     same model and settings; no other file is left behind; the input is unchanged;
//   - with another user swapping names between the run's steps, nothing outside the folder
//     the run resolved changes;
//   - no folder is left held, and no stop would remove anything once the run is over.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "driver.h"
#include "faulty_files.h"
#include "game_files.h"
#include "memory_files.h"
#include "model_files.h"
#include "model_mutator.h"
#include "program_input.h"
#include "test_support.h"

namespace {

using program_fuzz::ProgramInput;
using test_support::Bytes;
using test_support::FaultyFiles;
using test_support::MemoryFiles;

// A broken promise names its line before the trap, since the checks are inlined into one frame.
void require_at(bool promise, int line) {
    if (promise) return;
    std::fprintf(stderr, "fuzz_program.cpp:%d: a promise is broken\n", line);
    __builtin_trap();
}
#define require(promise) require_at(promise, __LINE__)

bool is_documented_line(const std::string& line, const std::string& input) {
    static const std::set<std::string> fixed = [] {
        std::set<std::string> lines = {"Missing skin height.", "Opening files...",
                                       "Opening files",        "Version 2: Possible loss of precision",
                                       "To many vertices",     "file not found"};
        for (const std::string& documented : test_support::banner_and_usage()) lines.insert(documented);
        return lines;
    }();
    if (fixed.count(line) != 0 || line == "File not found: " + input) return true;
    const std::string wrong = "Wrong model version: ";
    return line.compare(0, wrong.size(), wrong) == 0;
}

// What the program must have written: the in-memory conversion of the model it read, with
// the settings the arguments give; nothing where that conversion fails or passes the model
// over.
bool expected_output(const ProgramInput& in, const Bytes& model, Bytes& md2) {
    if (in.arguments.empty()) return false;  // the usage text: nothing is converted
    try {
        const models::SkinSettings skin = velmora::skin_settings(in.arguments);
        std::ostringstream out;
        std::istringstream none;
        models::StreamConsole console(out, none);
        md2 = models::convert_model_in_memory(model.data(), model.size(), skin, console);
        return !md2.empty();
    } catch (const models::Error&) {
        return false;
    }
}

constexpr std::uint32_t OTHER_USER = 4321;
constexpr std::uint32_t COLLEAGUE_GROUP = 50;
const std::string ELSEWHERE = "/elsewhere.md2";  // where the output's link leads

using program_fuzz::FirstSlot;
using program_fuzz::OutputName;

// Every entry under a folder, as it stands: kind, bytes, owner, bits and identity.
std::map<std::string, std::string> snapshot(const MemoryFiles& files, const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& [name, e] : files.entries) {
        if (name != folder && name.compare(0, folder.size() + 1, folder + "/") != 0) continue;
        std::ostringstream os;
        os << static_cast<int>(e.kind) << ' ' << e.owner << ' ' << e.group << ' ' << e.permissions << ' ' << e.index
           << ' ' << e.link << ' ' << e.access_list << ' ' << std::string(e.data->begin(), e.data->end());
        entries[name] = os.str();
    }
    return entries;
}

const std::string RACED_INPUT = "pub/a/m.dkm";

// Another user's run against root's in a sticky folder: pub/a is theirs and holds the input
// (and the older output, their decoy); pub/b is their link to root's folder /victim, which
// holds a copy of the input and root's own m.md2, or a device. The racer swaps pub/a and
// pub/b, or the input and their named pipe beside it, between the run's steps.
void lay_out_race(MemoryFiles& files, const ProgramInput& in, bool swap_input) {
    files.put_folder("pub", true, 0);
    files.put_folder("pub/a", false, OTHER_USER);
    files.put_link("pub/b", "/victim", OTHER_USER);
    files.put_folder("/victim", false, 0).permissions = 0700;
    files.put("/victim/m.dkm", in.model);
    if (in.device_in_victims_folder()) files.put_pipe("/victim/m.md2", 0);
    else files.put("/victim/m.md2", {'r', 'o', 'o', 't'}).permissions = 0600;
    files.put(RACED_INPUT, in.model).owner = OTHER_USER;
    if (in.has(program_fuzz::OLDER_OUTPUT)) {
        MemoryFiles::Entry& decoy = files.put("pub/a/m.md2", in.older_output);
        decoy.owner = OTHER_USER;
        decoy.permissions = 0666;
    }
    if (swap_input) files.put_pipe("pub/a/pipe", OTHER_USER);
    files.racer.a = swap_input ? RACED_INPUT : "pub/a";
    files.racer.b = swap_input ? "pub/a/pipe" : "pub/b";
    files.racer.from = in.racer_from();
    files.racer.every = in.racer_every();
    files.racer.on = true;
}

// The race's own promises: root's folder as it was, and nothing new but the output in the
// other user's folder, whatever name that folder has now; the output either their decoy as
// it was or the conversion.
void check_race(const MemoryFiles& files, const ProgramInput& raced, const std::map<std::string, std::string>& victim,
                const FaultyFiles& faulty) {
    require(snapshot(files, "/victim") == victim);
    std::string theirs;
    for (const auto& [name, e] : files.entries) {
        if (name.compare(0, 4, "pub/") != 0) {
            require(name == "pub" || name.compare(0, 8, "/victim/") == 0 || name == "/victim");
            continue;
        }
        const std::string rest = name.substr(4);
        if (rest == "a" || rest == "b") {
            if (e.kind == MemoryFiles::Entry::Kind::Directory) theirs = name;
            continue;
        }
        const std::string leaf = rest.substr(2);  // behind "a/" or "b/"
        require(leaf == "m.dkm" || leaf == "m.md2" || leaf == "pipe" ||
                (faulty.fault_happened && faulty.fault.op == FaultyFiles::Op::Remove));
    }
    const Bytes* output = files.bytes_of(theirs + "/m.md2");
    if (output == nullptr) return;
    Bytes expected;
    const bool converts = expected_output(raced, raced.model, expected);
    require((raced.has(program_fuzz::OLDER_OUTPUT) && *output == raced.older_output) ||
            (converts && *output == expected));
}

// What a run left: its exit status, the console, and the report's message at status 1.
struct Ended {
    int status = 0;
    test_support::MemoryConsole console;
    std::string report;
};

Ended run_program(const std::vector<std::string>& arguments, FaultyFiles& faulty, int failing_line) {
    Ended ended;
    ended.console.fail_line = failing_line;
    try {
        ended.status = velmora::run_velmora(arguments, ended.console, faulty);
    } catch (const models::Error& error) {
        ended.status = 1;
        ended.report = velmora::fatal_report_lines(error, "Velmora")[1];
    } catch (const std::bad_alloc&) {
        ended.status = 1;
    }
    return ended;
}

// The fault of the plan, on the file system in memory.
void put_fault(FaultyFiles& faulty, const ProgramInput& in) {
    faulty.fault.op = static_cast<FaultyFiles::Op>(in.fault_op % static_cast<int>(FaultyFiles::Op::Count));
    const int code = program_fuzz::FAULT_CODES[in.fault_code % 8];
    faulty.fault.short_count = code == 0;
    faulty.fault.error = FaultyFiles::error_of(code);
    faulty.fault.after = in.fault_threshold();
    faulty.refuse_copies = in.has(program_fuzz::COPIES_REFUSED);
}

// The race of another user's against root's run: laid out, run and checked on its own.
void race(const ProgramInput& in, MemoryFiles& files, FaultyFiles& faulty) {
    ProgramInput raced = in;
    raced.arguments[0] = RACED_INPUT;
    lay_out_race(files, raced, in.has(program_fuzz::RACER_SWAPS_INPUT));
    const auto victim = snapshot(files, "/victim");
    const Ended ended = run_program(raced.arguments, faulty, -1);
    require(ended.status == 0 || ended.status == 1);
    for (const std::string& line : ended.console.lines) require(is_documented_line(line, RACED_INPUT));
    check_race(files, raced, victim, faulty);
    require(files.folders_held() == 0 && files.stop_cleanup().empty());
}

// The files of an input as the run meets them, and what the checks need to know of them.
struct Layout {
    std::string input, output;
    std::string destination;  // the file the run must replace, if any: the output, or where its link leads
    bool has_input = false;
    bool plain_output = false;  // an output name that a file can have, beside the input
    OutputName name_kind = OutputName::File;
    bool has_older = false;
    bool colleague = false;
    std::map<std::string, Bytes> kept;  // files at the new file's names that must stay as they are
    std::set<std::string> names_before;
    // Two or more words, each naming the model: files dropped together, each converted as the
    // one-word command converts it, then a summary. A fault met while the program looks at the
    // names may leave it the single-file command's instead, so either is allowed.
    bool may_be_dropped = false;
};

bool is_summary_line(const std::string& line) {
    const std::string words = " models ported (";
    const std::size_t digits = line.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string::npos && line.compare(digits, words.size(), words) == 0;
}

Layout lay_out(const ProgramInput& in, MemoryFiles& files) {
    Layout l;
    files.change = in.has(program_fuzz::INPUT_VANISHES)  ? MemoryFiles::Change::Vanish
                   : in.has(program_fuzz::INPUT_SHRINKS) ? MemoryFiles::Change::Shrink
                                                         : MemoryFiles::Change::None;
    files.shrink_to = in.shrink_to % (in.model.size() + 1);
    l.colleague = in.has(program_fuzz::COLLEAGUE);
    if (l.colleague) {
        files.caller_id = 1000;
        files.caller_groups = {1000, COLLEAGUE_GROUP};
    }
    l.input = in.arguments.empty() ? "m.dkm" : in.arguments[0];
    l.output = models::replace_extension(l.input, ".md2");
    l.has_input = !in.has(program_fuzz::NO_INPUT) && !l.input.empty() && l.input != "." && l.input.back() != '/';
    if (l.has_input) files.put(l.input, in.model);
    l.plain_output = !l.output.empty() && l.output != l.input && l.output.back() != '/';
    l.name_kind = l.plain_output ? in.output_name() : OutputName::File;
    l.destination = l.name_kind == OutputName::File ? l.output : ELSEWHERE;
    const std::string folder = files.split_folder(l.output).folder;
    if (l.name_kind == OutputName::PlantedLink)
        files.put_folder(folder.empty() ? "." : folder.substr(0, folder.size() - 1), true, 0);
    if (l.name_kind != OutputName::File)
        files.put_link(l.output, ELSEWHERE, l.name_kind == OutputName::PlantedLink ? OTHER_USER : files.caller_id);
    l.has_older = in.has(program_fuzz::OLDER_OUTPUT) && l.plain_output && l.name_kind != OutputName::DanglingLink;
    if (l.has_older) {
        MemoryFiles::Entry& older =
            files.put(l.destination, in.older_output, in.has(program_fuzz::OLDER_OUTPUT_READ_ONLY));
        older.owner = l.colleague ? OTHER_USER : OTHER_USER + 1;
        older.group = l.colleague ? COLLEAGUE_GROUP : OTHER_USER + 2;
        older.permissions = 0664;
    }
    // What may stand at the new file's names: runs that died, a live one, another user's file.
    if (l.plain_output) {
        const std::string slot0 = files::new_file_name(files, l.output, "0");
        const std::string slot1 = files::new_file_name(files, l.output, "1");
        switch (in.first_slot()) {
            case FirstSlot::DeadRun: files.put(slot0, {'d', 'e', 'a', 'd'}); break;
            case FirstSlot::LiveRun:
                files.put(slot0, {'l', 'i', 'v', 'e'}).held = true;
                l.kept[slot0] = {};
                break;
            case FirstSlot::OtherUsers:
                files.put(slot0, {'m', 'i', 'n', 'e'}).owner = OTHER_USER;
                l.kept[slot0] = {};
                break;
            case FirstSlot::Free: break;
        }
        if (in.has(program_fuzz::SECOND_SLOT_DEAD)) files.put(slot1, {'d', 'e', 'a', 'd'});
    }
    l.may_be_dropped =
        l.has_input && in.arguments.size() >= 2 &&
        std::all_of(in.arguments.begin(), in.arguments.end(), [&](const std::string& word) {
            return word == l.input && (port::has_extension(word, ".dkm") || port::has_extension(word, ".pak"));
        });
    for (auto& [name, bytes] : l.kept) bytes = *files.bytes_of(name);
    for (const auto& entry : files.entries) l.names_before.insert(entry.first);
    return l;
}

void check(const ProgramInput& in, const Layout& l, const MemoryFiles& files, const FaultyFiles& faulty,
           const Ended& ended) {
    // The console: the banner first, then only documented lines; a report with a message.
    const test_support::MemoryConsole& console = ended.console;
    require(ended.status == 0 || ended.status == 1);
    require(files.folders_held() == 0 && files.stop_cleanup().empty());
    require(console.lines.empty() ? console.fail_line == 0 : console.lines[0] == test_support::BANNER);
    for (const std::string& line : console.lines)
        require(is_documented_line(line, l.input) || (l.may_be_dropped && is_summary_line(line)));
    // Dropped files end with a summary, their failures on standard error, and no report.
    require(ended.status == 0 || ended.report.size() > 1 || l.may_be_dropped);

    // The input as the run found it: after the probe, the plan may have changed it.
    Bytes read_by_run = in.model;
    if (files.changed && files.change == MemoryFiles::Change::Shrink)
        read_by_run.resize(std::min(read_by_run.size(), files.shrink_to));
    const bool vanished = files.changed && files.change == MemoryFiles::Change::Vanish;
    if (l.has_input && l.output != l.input) {
        const Bytes* now = files.bytes_of(l.input);
        require(vanished ? now == nullptr || *now == in.model : now != nullptr && *now == read_by_run);
    }

    Bytes expected;
    ProgramInput as_converted = in;
    if (l.may_be_dropped) as_converted.arguments = {l.input};
    const bool converts =
        l.has_input && !vanished && l.output != l.input && expected_output(as_converted, read_by_run, expected);
    // A link another user planted in a sticky folder, or one that leads nowhere, is never
    // written through: the run is refused before it makes anything.
    const bool refused_name = l.name_kind == OutputName::PlantedLink || l.name_kind == OutputName::DanglingLink;
    const Bytes* result = files.bytes_of(l.destination);
    if (l.output != l.input) {
        const bool unchanged = l.has_older ? result != nullptr && *result == in.older_output : result == nullptr;
        const bool replaced = converts && !refused_name && result != nullptr && *result == expected;
        require(unchanged || replaced);
        if (replaced && l.has_older && !unchanged) {
            // The older output's owner, group and bits; the owner only where the caller may give it.
            const MemoryFiles::Entry* now = files.entry(l.destination);
            require(now->group == (l.colleague ? COLLEAGUE_GROUP : OTHER_USER + 2));
            require(now->owner == (l.colleague ? files.caller_id : OTHER_USER + 1));
            require(now->permissions == 0664);
        }
        if (l.name_kind != OutputName::File) require(files.entry(l.output)->kind == MemoryFiles::Entry::Kind::Link);
        // A run that ends well with nothing in its way has converted the model (no arguments
        // give the usage, two the missing height, and neither looks at the input).
        const bool asks_for_a_run = in.arguments.size() == 1 || in.arguments.size() > 2;
        if (ended.status == 0 && converts && asks_for_a_run && !faulty.fault_happened && console.fail_line < 0)
            require(replaced);
    } else if (l.has_input && !vanished) {
        const Bytes* now = files.bytes_of(l.input);
        require(now != nullptr && *now == read_by_run);  // an input that its output would replace
    }

    // A live run's file and another user's are never touched.
    for (const auto& [name, bytes] : l.kept) require(files.bytes_of(name) != nullptr && *files.bytes_of(name) == bytes);
    // No file is left behind but the input and the output; a new file whose removal the plan
    // made fail is the one that may stay.
    for (const auto& entry : files.entries) {
        if (l.names_before.count(entry.first) != 0 || entry.first == l.destination) continue;
        require(faulty.fault_happened && faulty.fault.op == FaultyFiles::Op::Remove);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ProgramInput in = program_fuzz::parse(data, size);
    MemoryFiles files;
    FaultyFiles faulty(files);
    put_fault(faulty, in);
    if (in.has(program_fuzz::RACER) && !in.arguments.empty()) {
        race(in, files, faulty);
        return 0;
    }
    const Layout layout = lay_out(in, files);
    const Ended ended = run_program(in.arguments, faulty, in.failing_line == 0xFF ? -1 : in.failing_line % 8);
    check(in, layout, files, faulty, ended);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    ProgramInput in = program_fuzz::parse(data, size);
    model_fuzz::Random r{seed * 0x2545F4914F6CDD1Dull + 7};
    switch (r.below(9)) {
        case 0: {  // the fault plan
            in.fault_op = static_cast<std::uint8_t>(r.below(static_cast<std::uint32_t>(FaultyFiles::Op::Count)));
            in.fault_code = static_cast<std::uint8_t>(r.below(8));
            in.fault_after = r.below(2) ? r.below(8) : r.below(4096);
            break;
        }
        case 1:  // the flags: older output, copies refused, a changing input
            in.flags ^= static_cast<std::uint8_t>(1u << r.below(6));
            if (in.has(program_fuzz::OLDER_OUTPUT) && in.older_output.empty()) in.older_output = {'o', 'l', 'd'};
            in.shrink_to = r.below(static_cast<std::uint32_t>(in.model.size() + 1));
            break;
        case 2: {  // the arguments: counts and size texts at their edges
            static const char* const texts[] = {"m.dkm", "128", "64",          "$ffffffff", "-2147483648", " 42", "12x",
                                                "0",     "481", "skins/a.pcx", "",          "m.MD2",       "x"};
            const std::size_t count = r.below(7);
            in.arguments.resize(count);
            for (std::size_t i = 1; i < count; ++i)
                if (r.below(2)) in.arguments[i] = texts[r.below(sizeof texts / sizeof texts[0])];
            if (count > 0 && in.arguments[0].empty()) in.arguments[0] = "m.dkm";
            break;
        }
        case 3: in.failing_line = r.below(4) == 0 ? static_cast<std::uint8_t>(r.below(8)) : 0xFF; break;
        case 4:  // the shared folder: leftovers, links, owners, a racer
            in.shared ^= static_cast<std::uint8_t>(1u << r.below(8));
            if (in.has(program_fuzz::RACER)) in.fault_after ^= r.below(1u << 10) << 12;  // the racer's timing
            break;
        default: {  // the model: header words, section records, or bytes
            const std::size_t fixed = size - std::min(size, in.model.size());
            model_fuzz::mutate_model(in.model, r.next(), max_size > fixed ? max_size - fixed : 0);
            break;
        }
    }
    Bytes out = program_fuzz::serialise(in);
    if (out.size() > max_size) out.resize(max_size);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}
