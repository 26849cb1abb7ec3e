// The parts of the test fixtures that need a POSIX system: scratch folders and programs run
// as a user runs them.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "test_support.h"

namespace test_support {

// Makes a new folder with a unique name under TMPDIR, or under /tmp when TMPDIR is unset or empty.
// mkdtemp replaces the six X's in place, so the pattern is first copied into a writable buffer
// that ends in a zero. If the folder cannot be made, the constructor throws, so every ScratchDir
// that exists has its folder.
ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

namespace {
// std::remove deletes a file or an empty folder. With FTW_DEPTH each folder is visited after its
// contents, so it is empty by then. A nonzero return from a failed remove stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }
}  // namespace

ScratchDir::~ScratchDir() {
    // depth first, without following links, so a link out of the folder removes only itself
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Returns an empty list when the folder cannot be opened. The names are sorted so that tests can
// compare them with a fixed list whatever order readdir gives.
std::vector<std::string> ScratchDir::names_of(const std::string& folder) {
    std::vector<std::string> result;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                result.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(result.begin(), result.end());
    return result;
}

namespace {

// Reads until end of file or a read error, then closes fd. On a pipe, end of file comes only once
// every write end is closed, so the caller must close its own copies first.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

}  // namespace

// Forks and runs program, found on PATH by execvp, in launch.dir with words as its arguments.
// Returns the child's pid once the exec has taken place. Throws with the child's errno when chdir
// or the exec failed.
int start_program(const std::string& program, const std::vector<std::string>& words, const Launch& launch) {
    // The child tells an exec that failed through a pipe that the exec closes.
    int started[2];
    // The write end is close-on-exec, so a successful exec closes it and the parent's read sees
    // end of file at once instead of waiting for the program to end.
    if (pipe(started) != 0 || fcntl(started[1], F_SETFD, FD_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Any stream given as negative is taken from /dev/null, so the program never shares the
        // test's own stdin, stdout or stderr.
        const int null = open("/dev/null", O_RDWR);
        const int streams[3] = {launch.in, launch.out, launch.err};
        for (int fd = 0; fd < 3; ++fd) dup2(streams[fd] >= 0 ? streams[fd] : null, fd);
        // Closes every other inherited descriptor below 1024, including the other pipe ends the
        // parent holds, so the program keeps no write end that would hold off the parent's drains.
        // Only the write end of the started pipe stays open.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != started[1]) close(fd);
        if (launch.ignored_signal != 0) signal(launch.ignored_signal, SIG_IGN);  // stays so across exec
        alarm(launch.timeout_seconds);                                           // stays set across exec
        for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
        if (launch.address_space != 0) {
            const rlimit limit{launch.address_space, launch.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (launch.file_size != 0) {
            const rlimit limit{launch.file_size, launch.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (chdir(launch.dir.c_str()) == 0) execvp(program.c_str(), argv.data());
        // errno is saved at once, before the write can change it.
        const int error = errno;
        if (write(started[1], &error, sizeof error) < 0) _exit(126);
        _exit(127);
    }
    // The parent closes its copy of the write end right away; otherwise the read below would never
    // see end of file.
    close(started[1]);
    if (pid < 0) {
        close(started[0]);
        throw std::runtime_error("fork");
    }
    int error = 0;
    // A full errno read means chdir or exec failed in the child. A read of zero bytes means the
    // exec went through.
    const bool failed = read(started[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
    close(started[0]);
    if (failed) {
        // The failed child is reaped before the throw, so it is not left behind as a zombie.
        wait_for(pid);
        throw std::runtime_error("cannot start " + program + " in " + launch.dir + ": " + std::strerror(error));
    }
    return pid;
}

// Only the low 8 bits of body's result reach the parent. _exit skips the atexit handlers and the
// flushing of stdio buffers copied from the parent, which would otherwise run twice.
int start_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    if (pid < 0) throw std::runtime_error("fork");
    return pid;
}

namespace {
// A normal exit gives its exit code. A death by signal gives 128 plus the signal number, as shells
// report it: SIGTERM, signal 15, gives 143.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
}  // namespace

// Waits again after EINTR. Any other waitpid failure, such as a pid already reaped, gives -1.
int wait_for(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exit_status(status);
}

// Polls without blocking. Returns false while the child runs. Once it has ended, returns true and
// reaps it, so a later call on the same pid gets -1 as the status.
bool has_ended(int pid, int& status) {
    int raw = 0;
    pid_t reaped;
    do reaped = waitpid(pid, &raw, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return false;
    status = reaped < 0 ? -1 : exit_status(raw);
    return true;
}

bool still_running(int pid) {
    int status = 0;
    return !has_ended(pid, status);
}

// Blocks until body's child has ended and returns its status.
int in_child(const std::function<int()>& body) { return wait_for(start_child(body)); }

// Gives stdin_text to the program and collects its stdout as lines, its stderr whole and its
// status. A program that cannot be started reports status 127 with empty output.
Result run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                   const Options& options) {
    int in[2], out[2], err[2], closed[2];
    if (pipe(in) || pipe(out) || pipe(err) || pipe(closed)) throw std::runtime_error("pipe");
    // With its read end closed at once, the closed pipe has no reader, so a program writing stdout
    // to it gets SIGPIPE or EPIPE.
    close(closed[0]);
    Launch launch = options;
    launch.dir = dir;
    launch.in = in[0];
    launch.out = options.stdout_to_dev_full      ? open("/dev/full", O_WRONLY)
                 : options.stdout_to_closed_pipe ? closed[1]
                                                 : out[1];
    launch.err = err[1];
    int pid = -1;
    try {
        pid = start_program(program, args, launch);
    } catch (const std::runtime_error&) {
        pid = -1;
    }
    // The /dev/full descriptor was opened here only for the child, so the parent's copy is closed.
    if (options.stdout_to_dev_full) close(launch.out);
    // The parent drops the child's ends so that the drains below end when the program closes its
    // output.
    for (int fd : {in[0], out[1], err[1], closed[1]}) close(fd);
    // Small inputs only: the pipe takes them whole before the program reads.
    if (pid >= 0 && !options.stdin_text.empty() &&
        write(in[1], options.stdin_text.data(), options.stdin_text.size()) < 0)
        throw std::runtime_error("write");
    // Closing the write end gives the program end of file on stdin, even when no text was written.
    close(in[1]);
    Result r;
    r.out = split_lines(drain(out[0]));
    r.err = drain(err[0]);
    r.status = pid >= 0 ? wait_for(pid) : 127;
    return r;
}

// access follows links, so a link that leads nowhere counts as absent.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool running_as_root() { return geteuid() == 0; }

// The group ids are set before the user id, and each call sets the real, effective and saved ids
// alike, so no step can get root back. Returns false at the first call that fails; the later calls
// are then not made.
bool become(std::uint32_t user, std::uint32_t group, const std::vector<std::uint32_t>& groups) {
    // the groups first: once the user is dropped, they can no longer be changed
    const std::vector<gid_t> ids(groups.begin(), groups.end());
    return setgroups(ids.size(), ids.data()) == 0 && setresgid(group, group, group) == 0 &&
           setresuid(user, user, user) == 0;
}

// Runs what in a forked child so the test process keeps its own ids. Returns false when the caller
// is not root, when the switch fails (the child exits 126) or when what returns false.
bool as_user(std::uint32_t user, std::uint32_t group, const std::function<bool()>& what,
             const std::vector<std::uint32_t>& groups) {
    if (!running_as_root()) return false;
    return in_child([&] {
               if (!become(user, group, groups)) return 126;
               return what() ? 0 : 1;
           }) == 0;
}

}  // namespace test_support
