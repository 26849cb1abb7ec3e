/* The port's reference: the same output bytes copied into a new tree with the same
 * durability as the port writes them (each file to a new file beside its name, fsync,
 * rename over the name; each folder made once and flushed once at the end).
 *
 *   velmora_tree_copy FROM TO
 */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* from_root;
static const char* to_root;
static char* folders[4096];
static int folder_count;
static char buffer[1 << 20];

static int fail(const char* what) {
    perror(what);
    exit(1);
}

static int visit(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st, (void)ftw;
    char target[4096];
    snprintf(target, sizeof target, "%s%s", to_root, path + strlen(from_root));
    if (type == FTW_D) {
        if (mkdir(target, 0777) != 0) fail(target);
        if (folder_count < 4096) folders[folder_count++] = strdup(target);
        return 0;
    }
    if (type != FTW_F) return 0;
    char temporary[4200];
    snprintf(temporary, sizeof temporary, "%s.tmp", target);
    const int in = open(path, O_RDONLY);
    const int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (in < 0 || out < 0) fail(path);
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) fail(path);
        if (got == 0) break;
        if (write(out, buffer, (size_t)got) != got) fail(temporary);
    }
    if (fchmod(out, 0644) != 0 || fsync(out) != 0 || rename(temporary, target) != 0 || close(out) != 0) fail(target);
    close(in);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: velmora_tree_copy FROM TO\n");
        return 2;
    }
    from_root = argv[1];
    to_root = argv[2];
    if (nftw(from_root, visit, 64, FTW_PHYS) != 0) fail(from_root);
    for (int i = 0; i < folder_count; ++i) {
        const int fd = open(folders[i], O_RDONLY | O_DIRECTORY);
        if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) fail(folders[i]);
    }
    return 0;
}
