// The floor the tool is measured against: readdir + one statx per entry, a block
// of about the dump's size formatted with one snprintf, one buffered fwrite.
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: minimal_loop <folder> <output>\n");
        return 2;
    }
    DIR* dir = opendir(argv[1]);
    std::FILE* out = std::fopen(argv[2], "a");
    if (dir == nullptr || out == nullptr) return 1;
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    const int fd = dirfd(dir);
    char block[1024];
    while (const dirent* e = readdir(dir)) {
        struct statx sx {};
        statx(fd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
        const int n = std::snprintf(
            block, sizeof block,
            "%s\r\n  dwFileAttributes = 0x%08X  FILE_ATTRIBUTE_ARCHIVE \r\n  nFileSizeHigh    = %d\r\n"
            "  nFileSizeLow     = %d\r\n  ftCreationTime   = %lld\r\n  ftLastAccessTime = %lld\r\n"
            "  ftLastWriteTime  = %lld\r\n\r\n",
            e->d_name, sx.stx_mode, static_cast<int>(sx.stx_size >> 32), static_cast<int>(sx.stx_size),
            static_cast<long long>(sx.stx_btime.tv_sec) * 10000000 + sx.stx_btime.tv_nsec / 100,
            static_cast<long long>(sx.stx_atime.tv_sec) * 10000000 + sx.stx_atime.tv_nsec / 100,
            static_cast<long long>(sx.stx_mtime.tv_sec) * 10000000 + sx.stx_mtime.tv_nsec / 100);
        std::fwrite(block, 1, static_cast<std::size_t>(n), out);
    }
    closedir(dir);
    return std::fclose(out) == 0 ? 0 : 1;
}
