// A FUSE file system that passes through to a real folder, read-only, and answers
// each request only after a chosen delay: a stand-in for a network mount. The kernel
// caches nothing (all timeouts 0), so every status query reaches it. Multithreaded,
// so queries in flight at once are answered at once.
// Usage: delay_fs <real folder> <mount point> <delay in microseconds> [fuse options]
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int root_fd = -1;
static long delay_us = 1000;

static void delay(void) {
    struct timespec t = {delay_us / 1000000, (delay_us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

// "/a/b" as a path relative to the real folder.
static const char* relative(const char* path) { return path[1] == '\0' ? "." : path + 1; }

static void* on_init(struct fuse_conn_info* conn, struct fuse_config* config) {
    (void)conn;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    return NULL;
}

static int on_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    delay();
    return fstatat(root_fd, relative(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int on_readlink(const char* path, char* buffer, size_t size) {
    delay();
    const ssize_t n = readlinkat(root_fd, relative(path), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

static int on_opendir(const char* path, struct fuse_file_info* fi) {
    delay();
    const int fd = openat(root_fd, relative(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == NULL) {
        close(fd);
        return -errno;
    }
    fi->fh = (uint64_t)(uintptr_t)dir;
    return 0;
}

static int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)path;
    (void)flags;
    delay();
    DIR* dir = (DIR*)(uintptr_t)fi->fh;
    if (offset != 0)
        seekdir(dir, offset);
    else
        rewinddir(dir);
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(dir);
        if (entry == NULL) return -errno;
        struct stat st = {0};
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &st, telldir(dir), 0) != 0) return 0;
    }
}

static int on_releasedir(const char* path, struct fuse_file_info* fi) {
    (void)path;
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

static int on_getxattr(const char* path, const char* name, char* value, size_t size) {
    (void)path;
    (void)name;
    (void)value;
    (void)size;
    delay();
    return -ENODATA;
}

static const struct fuse_operations operations = {
    .getattr = on_getattr,
    .readlink = on_readlink,
    .getxattr = on_getxattr,
    .opendir = on_opendir,
    .readdir = on_readdir,
    .releasedir = on_releasedir,
    .init = on_init,
};

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: delay_fs <real folder> <mount point> <delay in microseconds> [fuse options]\n");
        return 2;
    }
    root_fd = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (root_fd < 0) {
        perror(argv[1]);
        return 1;
    }
    delay_us = atol(argv[3]);
    // fuse_main sees: program, mount point, then the options given after the delay.
    char** fuse_argv = calloc((size_t)argc, sizeof *fuse_argv);
    int fuse_argc = 0;
    fuse_argv[fuse_argc++] = argv[0];
    fuse_argv[fuse_argc++] = argv[2];
    for (int i = 4; i < argc; ++i) fuse_argv[fuse_argc++] = argv[i];
    return fuse_main(fuse_argc, fuse_argv, &operations, NULL);
}
