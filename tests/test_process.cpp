// The parts of the test fixtures that need a POSIX system: scratch folders and programs run
// as a user runs them.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "test_support.h"

namespace test_support {

// The pattern goes under TMPDIR when it is set and not empty, else under /tmp. mkdtemp replaces
// the six X's in place and creates the folder, so the pattern is copied into a writable buffer
// that ends in a NUL.
ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmora-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

namespace {
// nftw calls this for each entry. std::remove deletes a file or an empty folder alike, and any
// non-zero result stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }
}  // namespace

ScratchDir::~ScratchDir() {
    // depth first, without following links, so a link out of the folder removes only itself
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A folder that cannot be opened gives an empty list. readdir returns names in no fixed order, so
// the sort makes the list comparable.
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

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

}  // namespace

Result run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                   const Options& options) {
    // The closed pipe has its reading end shut at once, so a program writing to it gets EPIPE or
    // SIGPIPE.
    int in[2], out[2], err[2], closed[2];
    if (pipe(in) || pipe(out) || pipe(err) || pipe(closed)) throw std::runtime_error("pipe");
    close(closed[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        // When both flags are set, /dev/full wins over the closed pipe.
        dup2(options.stdout_to_dev_full ? open("/dev/full", O_WRONLY) : options.stdout_to_closed_pipe ? closed[1] : out[1], 1);
        close(closed[1]);
        // A pending alarm outlives exec, so a hung program dies of SIGALRM and shows as status 142
        // (128 + 14). A timeout of 0 sets no alarm.
        alarm(options.timeout_seconds);  // stays set across exec
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // This exits 127 just as a failed exec does, so the caller sees a missing folder the same
        // way as a missing program.
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (options.address_space != 0) {
            const rlimit limit{options.address_space, options.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size != 0) {
            const rlimit limit{options.file_size, options.file_size};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // argv[0] is the program as given, and execvp searches the PATH only when the name has no
        // '/'.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop the child's ends. Otherwise drain would never see end of file on out or
    // err, because the parent's own copy of the write end would still be open.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(closed[1]);
    // Small inputs only: the pipe takes them whole before the program reads.
    if (!options.stdin_text.empty() && write(in[1], options.stdin_text.data(), options.stdin_text.size()) < 0)
        throw std::runtime_error("write");
    // Closing the write end gives the program end of input.
    close(in[1]);
    Result r;
    r.out = split_lines(drain(out[0]));
    r.err = drain(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // For example, exit(3) gives 3 and SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool running_as_root() { return geteuid() == 0; }

// The child drops supplementary groups, then the group ids, then the user ids, in that order: once
// the user ids change, it may no longer change groups. Any failure exits 126, which counts as
// false just as a what() that returns false does.
bool as_user(std::uint32_t user, std::uint32_t group, const std::function<bool()>& what,
             const std::vector<std::uint32_t>& groups) {
    if (!running_as_root()) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<gid_t> ids(groups.begin(), groups.end());
        if (setgroups(ids.size(), ids.data()) != 0 || setresgid(group, group, group) != 0 ||
            setresuid(user, user, user) != 0)
            _exit(126);
        _exit(what() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test_support
