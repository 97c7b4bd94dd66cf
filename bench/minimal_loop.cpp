// The floor the tool is measured against: one thread making the system calls the tool
// makes per entry (readdir; statx with the tool's flags; fstatat of a symbolic link's
// target), a block of about the dump's size formatted with one snprintf, one buffered
// fwrite. With --dosattrib, also the read of the user.DOSATTRIB attribute of each file
// and folder whose status was read, as the tool reads it: by getxattrat relative to
// the directory (by the entry's path where the kernel lacks it).
//
// Two halves of that loop, to show which one limits the tool: --queries-only makes
// the calls of --dosattrib and writes nothing (what the window's workers do), and
// --caller-only reads the names and formats and writes a block for each with no
// query at all (what is left to the listing's own thread).
//
// --queries-parallel makes the calls of --queries-only on as many threads as the
// process may use CPUs, after reading every name: each thread claims 64 names at a
// time from one atomic counter and none ever sleeps, the cheapest hand-off there is.
// Each thread queries through a descriptor of the folder of its own, as the tool's do.
// Its CPU time beside --queries-only's is what the same queries cost when many run at
// once, whatever hands them out.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef SYS_getxattrat
#define SYS_getxattrat 464  // x86-64, arm64 and riscv number their new calls alike
#endif

namespace {

struct alignas(8) xattr_args {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

// `by_descriptor` turns false for good once the kernel has no getxattrat.
void read_dosattrib(int fd, const std::string& folder, const char* name, bool& by_descriptor) {
    char value[256];
    if (by_descriptor) {
        xattr_args args{reinterpret_cast<std::uintptr_t>(value), sizeof value, 0};
        if (::syscall(SYS_getxattrat, fd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args, sizeof args) >= 0 ||
            errno != ENOSYS)
            return;
        by_descriptor = false;
    }
    ::lgetxattr((folder + "/" + name).c_str(), "user.DOSATTRIB", value, sizeof value);
}

// The tool's queries of one entry: its status, a link's target, and user.DOSATTRIB
// where asked for.
void query(int fd, const std::string& folder, const char* name, unsigned char type, bool dosattrib, bool& by_descriptor,
           struct statx& sx) {
    const bool read = statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
    if (read ? S_ISLNK(sx.stx_mode) : type == DT_LNK) {
        struct stat target{};
        fstatat(fd, name, &target, 0);
    }
    if (dosattrib && read && (S_ISREG(sx.stx_mode) || S_ISDIR(sx.stx_mode)))
        read_dosattrib(fd, folder, name, by_descriptor);
}

struct name_entry {
    std::string name;
    unsigned char type;
};

int queries_parallel(DIR* dir, const std::string& folder) {
    const int fd = dirfd(dir);
    std::vector<name_entry> names;
    while (const dirent* e = readdir(dir)) names.push_back({e->d_name, e->d_type});
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    constexpr std::size_t claim = 64;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        bool by_descriptor = true;
        const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int through = own >= 0 ? own : fd;
        for (;;) {
            const std::size_t first = next.fetch_add(claim, std::memory_order_relaxed);
            if (first >= names.size()) break;
            const std::size_t end = std::min(first + claim, names.size());
            for (std::size_t i = first; i < end; ++i) {
                struct statx sx{};
                query(through, folder, names[i].name.c_str(), names[i].type, true, by_descriptor, sx);
            }
        }
        if (own >= 0) close(own);
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < cpus; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    return 0;
}

}  // namespace

enum class mode { plain, dosattrib, queries_only, caller_only, queries_parallel };

bool mode_of(int argc, char** argv, mode& m) {
    if (argc == 3) {
        m = mode::plain;
        return true;
    }
    if (argc != 4) return false;
    const std::string option = argv[3];
    if (option == "--dosattrib")
        m = mode::dosattrib;
    else if (option == "--queries-only")
        m = mode::queries_only;
    else if (option == "--caller-only")
        m = mode::caller_only;
    else if (option == "--queries-parallel")
        m = mode::queries_parallel;
    else
        return false;
    return true;
}

int main(int argc, char** argv) {
    mode m = mode::plain;
    if (!mode_of(argc, argv, m)) {
        std::fprintf(stderr,
                     "usage: minimal_loop <folder> <output> [--dosattrib | --queries-only | --caller-only | "
                     "--queries-parallel]\n");
        return 2;
    }
    const bool queried = m != mode::caller_only;
    const bool dosattrib = m == mode::dosattrib || m == mode::queries_only;
    const bool output = m != mode::queries_only;
    DIR* dir = opendir(argv[1]);
    if (m == mode::queries_parallel) {
        if (dir == nullptr) return 1;
        const int status = queries_parallel(dir, argv[1]);
        closedir(dir);
        return status;
    }
    std::FILE* out = std::fopen(argv[2], "a");
    if (dir == nullptr || out == nullptr) return 1;
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    const int fd = dirfd(dir);
    const std::string folder = argv[1];
    bool by_descriptor = true;
    char block[1024];
    while (const dirent* e = readdir(dir)) {
        struct statx sx{};
        if (queried) query(fd, folder, e->d_name, e->d_type, dosattrib, by_descriptor, sx);
        if (!output) continue;
        const int n =
            std::snprintf(block, sizeof block,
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
