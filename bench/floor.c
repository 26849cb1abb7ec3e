/* The physical floor of a run: what any program pays to write a file of the input's size
 * with Velmora's durability. One process, one reused 256 KiB buffer; the input is read and
 * written to a new file beside the target, write-back is started every 16 MiB, and then
 * the new file is flushed, renamed over the target and its folder flushed.
 *
 *   velmora_floor INPUT TARGET     (no arguments: prints its usage and ends, for start-up)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BUFFER_SIZE = 256 << 10, WRITEBACK_STEP = 16 << 20 };

static char buffer[BUFFER_SIZE];

static void fail(const char* what) {
    perror(what);
    exit(1);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: velmora_floor INPUT TARGET\n", stdout);
        return 0;
    }
    const char* target = argv[2];
    char temporary[4096], folder[4096];
    const char* slash = strrchr(target, '/');
    const int folder_length = slash ? (int)(slash - target) : 0;
    snprintf(folder, sizeof folder, "%.*s", slash ? folder_length : 1, slash ? target : ".");
    snprintf(temporary, sizeof temporary, "%.*s%s.%s.floor.tmp", folder_length, target, slash ? "/" : "",
             slash ? slash + 1 : target);

    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(argv[1]);
    const int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) fail(temporary);
    long long unflushed = 0;
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) fail("read");
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, (size_t)(got - done));
            if (put <= 0) fail("write");
            done += put;
        }
        unflushed += got;
        if (unflushed >= WRITEBACK_STEP) {
            unflushed = 0;
            if (sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) fail("sync_file_range");
        }
    }
    if (fsync(out) != 0) fail("fsync");
    if (rename(temporary, target) != 0) fail("rename");
    if (close(out) != 0 || close(in) != 0) fail("close");
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) fail(folder);
    return 0;
}
