// Binds the program to its process: argument words, standard output and input, the exit
// status. The only place that catches an error.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "driver.h"
#include "file_system.h"

namespace {

// The report belongs on standard output; when that cannot take it, standard error still
// tells the user why the program stopped.
int report(const models::Error& error, const char* program) {
    const std::string text = velmora::fatal_report(error, program ? program : "");
    std::cout << text << std::flush;
    if (!std::cout) std::fputs(text.c_str(), stderr);
    return 1;
}

// An interrupted run leaves no half-written file behind; then the signal ends the process
// as it would have.
extern "C" void remove_output_and_stop(int signal_number) {
    const char* pending = models::pending_output_path();
    if (pending[0] != 0) unlink(pending);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal_number, remove_output_and_stop);
    // A closed pipe on standard output is then a failed write, reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        models::Console console{std::cout, std::cin};
        velmora::run_velmora(arguments, console, models::platform_files());
        return 0;
    } catch (const models::Error& error) {
        return report(error, argc > 0 ? argv[0] : nullptr);
    } catch (const std::bad_alloc&) {
        return report(models::EOutOfMemory("Out of memory"), argc > 0 ? argv[0] : nullptr);
    }
}
