/* Runs commands in turn, round after round, and prints each run's wall time and peak
 * resident memory. Timing from here rather than from the shell keeps a shell's fork, a
 * subshell and /usr/bin/time out of every figure, which at a few milliseconds a run would
 * be a third of it. Each run starts after a sync, so that no earlier run's data is still on
 * its way to the disk, in the folder given, with standard input, output and error on /dev/null.
 * The order turns round every other round, so that what a run leaves behind (the page
 * cache, the journal) falls on each command alike.
 *
 *   velmora_interleave ROUNDS WARMUP FOLDER -- COMMAND ... [-- COMMAND ...]...
 *
 * Prints one line a counted round: for each command in the order given, wall nanoseconds,
 * peak resident KiB and processor nanoseconds (user and system).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MOST_COMMANDS = 16 };

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* One run of argv in folder: its wall time, its peak memory in KiB and its processor time. */
static void run(char** argv, const char* folder, long long* ns, long* rss_kib, long long* cpu_ns) {
    sync();
    const long long start = now_ns();
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        exit(1);
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(folder) != 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        exit(1);
    }
    *ns = now_ns() - start;
    *rss_kib = usage.ru_maxrss;
    *cpu_ns = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s ended with status %d\n", argv[0], status);
        exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc < 6 || strcmp(argv[4], "--") != 0) {
        fputs("usage: velmora_interleave ROUNDS WARMUP FOLDER -- COMMAND ... [-- COMMAND ...]...\n", stderr);
        return 2;
    }
    const int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
    const char* folder = argv[3];
    char** commands[MOST_COMMANDS];
    int count = 0;
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--") != 0) continue;
        if (count == MOST_COMMANDS) {
            fprintf(stderr, "velmora_interleave: at most %d commands\n", MOST_COMMANDS);
            return 2;
        }
        argv[i] = NULL; /* ends the command before it */
        commands[count++] = &argv[i + 1];
    }
    for (int round = -warmup; round < rounds; ++round) {
        long long ns[MOST_COMMANDS], cpu[MOST_COMMANDS];
        long rss[MOST_COMMANDS];
        for (int k = 0; k < count; ++k) {
            const int c = (round & 1) ? count - 1 - k : k;
            run(commands[c], folder, &ns[c], &rss[c], &cpu[c]);
        }
        if (round < 0) continue;
        for (int c = 0; c < count; ++c) printf("%s%lld %ld %lld", c ? " " : "", ns[c], rss[c], cpu[c]);
        printf("\n");
        fflush(stdout);
    }
    return 0;
}
