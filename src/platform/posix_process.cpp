// The process of POSIX systems beside its files: the stops (signals here) and the new file
// they remove, the command line, the program's own file and its load address.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if !VELMORA_HAVE_EXECUTABLE_START
#include <dlfcn.h>
#endif

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_process.h"
#include "posix.h"

#if VELMORA_HAVE_EXECUTABLE_START
// Defined by the GNU linkers and LLVM's at the first byte of the loaded program image.
extern "C" const char __executable_start[];  // NOLINT(bugprone-reserved-identifier)
#endif

namespace platform {

using namespace posix;

std::uintptr_t code_offset(const void* address) noexcept {
#if VELMORA_HAVE_EXECUTABLE_START
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(&__executable_start[0]);
#else
    // The loader knows where the image that holds the address starts (Mach-O has no
    // __executable_start); where it cannot tell, the address as it is.
    Dl_info image{};
    if (::dladdr(address, &image) == 0 || image.dli_fbase == nullptr) return reinterpret_cast<std::uintptr_t>(address);
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(image.dli_fbase);
#endif
}

namespace {

// Every signal whose default action ends the process and that comes from outside it (a user,
// a supervisor, timeout, ulimit -t, a power monitor, kill with any number): each removes the
// new file first. SIGPIPE and SIGXFSZ are ignored instead, as failed writes
// (install_stop_cleanup); SIGKILL cannot be caught.
constexpr int STOPS[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPWR
    SIGPWR,
#endif
#if defined(__linux__)
    SIGIO,  // the BSDs and macOS ignore it by default
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
// And those that the process's own faults raise, which end it as well, and that anyone may
// send it too. A handler that was there before the program's (a sanitizer's) stays. They are
// held back with the others, so that one sent in those moments waits for the handler to know
// the file; a fault of the few system calls made meanwhile would end the process at once.
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

// The stops and the faults, with the real-time signals, whose numbers the C library tells
// only as the program runs.
void add_stops(sigset_t& set) {
    for (const int number : STOPS) sigaddset(&set, number);
    for (const int number : FAULTS) sigaddset(&set, number);
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
#endif
}

// The new file of the run in progress, for the stop handler: its name in the held folder.
// The handler reads the copy only once the flag says that the copy is whole.
int pending_folder = -1;
char pending_name[255 + 1];
volatile std::sig_atomic_t pending_set = 0;
int pending_file = -1;  // its descriptor: its rename, removal or close ends the handler's claim

// Runs with every stop held back (install_stop_cleanup), and removes the name once: a
// second stop that ran it again would remove whatever file has taken the name since, another
// run's new file among them.
extern "C" void remove_pending_and_stop(int number) {
    if (pending_set) {
        pending_set = 0;
        ::unlinkat(pending_folder, pending_name, 0);
    }
    ::signal(number, SIG_DFL);
    ::raise(number);
}

}  // namespace

namespace posix {

void set_pending(int folder, const std::string& name, int file) noexcept {
    pending_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (name.size() >= sizeof pending_name) return;
    pending_folder = folder;
    pending_file = file;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_set = 1;
}

void clear_pending(int file) noexcept {
    if (!pending_set || file != pending_file) return;
    pending_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_file = -1;
}

StopsHeldBack::StopsHeldBack() {
    sigset_t stops;
    sigemptyset(&stops);
    add_stops(stops);
    const int error = ::pthread_sigmask(SIG_BLOCK, &stops, &before_);
    if (error != 0) throw io_error(error);
}

StopsHeldBack::~StopsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace posix

void leave_stops_to_other_threads() noexcept {
    // The stops alone: a fault signal belongs to the thread that raised it.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int number : STOPS) sigaddset(&stops, number);
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&stops, number);
#endif
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));  // the words as the system passed them
}

void install_stop_cleanup() {
    struct ::sigaction stop {};
    stop.sa_handler = remove_pending_and_stop;
    sigemptyset(&stop.sa_mask);
    add_stops(stop.sa_mask);
    const auto handle = [&stop](int number, bool only_by_default) {
        // A stop the caller chose to ignore (nohup, a background job of a script) stays
        // ignored, as the caller asked; the others remove the new file first.
        struct ::sigaction current {};
        if (::sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
        if (only_by_default && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) return;
        ::sigaction(number, &stop, nullptr);
    };
    for (const int number : STOPS) handle(number, false);
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) handle(number, false);
#endif
    for (const int number : FAULTS) handle(number, true);
    // A closed pipe on standard output is then a failed write, reported like any other; and a
    // file-size limit (ulimit -f) makes the write fail with EFBIG instead of killing the run
    // with its new file left behind.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

std::string program_file_name(const std::string& typed) {
    std::string own;
    if (own_program_file(own)) return own;
    // The name it was started by, its links resolved: as typed when it holds a folder, or
    // where the shell found it on the PATH.
    std::string found = typed;
    if (typed.find('/') == std::string::npos) {
        found.clear();
        const char* const search = std::getenv("PATH");
        for (std::string rest = search != nullptr ? search : ""; found.empty() && !rest.empty();) {
            const std::size_t colon = rest.find(':');
            const std::string folder = rest.substr(0, colon);
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
            const std::string candidate = (folder.empty() ? "." : folder) + "/" + typed;
            struct ::stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                found = candidate;
        }
    }
    char resolved[PATH_MAX];
    if (found.empty() || ::realpath(found.c_str(), resolved) == nullptr) return typed;
    return resolved;
}

// The shell has expanded any pattern before the program starts.
bool names_several_files(const std::string&) { return false; }
std::size_t files_matching(const std::string&, std::size_t) { return 0; }

}  // namespace platform
