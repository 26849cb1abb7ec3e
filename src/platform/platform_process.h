// The process the program runs as, beside its files: its console, its command line, its
// stops and its own file. Each platform implements these in files of its own (src/platform),
// beside its file system; file_system.h defines the terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models.h"

namespace platform {

// The process's own console: standard output, standard error and standard input.
models::Console& console();

// The program's command line as words, its own name first, as UTF-8 where the system has
// another form.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Whether the name holds a pattern that the user meant as several files: Windows' shells
// hand '*' and '?' to the program as typed, and no Windows file has them in its name.
// Elsewhere the shell has expanded any pattern, and what is left is a name like any other.
bool names_several_files(const std::string& path);

// How many files a pattern that names_several_files took matches, counted up to most (the
// names in its folder alone). None where the shell expands patterns itself.
std::size_t files_matching(const std::string& pattern, std::size_t most);

// A console line as a terminal gets it: each control byte (C0 and DEL) escaped as ls -b
// shows it (\n, \t, \033, \177), and so are the C1 controls, U+0080 to U+009F as UTF-8
// (\302\233) and the bytes 0x80 to 0x9F outside a UTF-8 character (\233); everything else
// byte for byte. Only names carry such bytes into a line, and one with ESC, CSI or BEL in it
// could move the cursor, retitle the window or fake a line of output. Lines to a file or a
// pipe stay as they are: scripts read them.
std::string shown_on_terminal(const std::string& line);

// A line of progress for people on standard error, drawn over the one before it, when
// standard error is a terminal; an empty line takes it away. In a pipe or a file, nothing:
// scripts read those. The line is escaped as shown_on_terminal escapes names, and cut to fit
// the width of the terminal. Never raises.
void show_progress(const std::string& line) noexcept;

// Where the console is the program's own and closes with it (Windows, started by the shell,
// Explorer, for a model dropped on it or a double-click, with every standard stream on that
// console), asks on standard error for Enter and waits for it, so that the lines can be read;
// anywhere else, under a shell, a pipe or a script, or started by a program with no console,
// which gets one of its own for it, nothing. Never raises.
void hold_own_console(models::Console& console) noexcept;

// Holds every stop of the process (Ctrl-C, a terminal closed, kill) back from the calling
// thread for good, so that the system hands each stop to a thread that takes it: the one
// that makes the new files, which holds stops back only while the stop handler cannot yet
// know its file. A worker that took a stop in that moment would run the handler too early.
// Where the system sends stops no thread's way (Windows), nothing. Never raises.
void leave_stops_to_other_threads() noexcept;

// Makes the stops of the process (Ctrl-C, a terminal closed, kill) remove the new file that
// the platform's file system made last (FileSystem::create_new), then go on as they would
// have; stops that were ignored when the program started stay ignored.
void install_stop_cleanup();

// The program's own file as the system knows it, whatever name started it (a link, another
// case); typed, the name it was started by, where the system cannot tell. Never raises.
std::string program_file_name(const std::string& typed);

// The code address as an offset from the program's load address: the same on every run of
// one build, whatever address space layout the system chose.
std::uintptr_t code_offset(const void* address) noexcept;

}  // namespace platform
