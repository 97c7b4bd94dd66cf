// Preloaded into the tool by tests/fault_matrix_test.py: fails the glibc calls it
// names, picked by their argument rather than by their place in the run, so the
// order of the calls (threads, libraries loaded first) does not move the fault.
//
// TOLVANE_FAULTS holds one rule a line, "call:errno:when:pattern": the call
// (open, openat, statx, fstatat, lgetxattr, fgetxattr, getxattrat, flock,
// readlink), the errno it returns, which matching call fails (1 the first, 2 the
// second, ...; 0 every one) and an fnmatch pattern for the call's subject: the path
// for open, openat and readlink, the name for statx and fstatat, "path#attribute"
// for lgetxattr, "name#attribute" for getxattrat (made through syscall(), as the C
// library has no wrapper for it), the attribute for fgetxattr, "" for flock. Each failed call is noted as a line
// in the file TOLVANE_FAULTS_SEEN names, so a test knows its fault was reached. For
// openat, statx, fstatat and getxattrat the errno may be "removed" instead: the entry
// is unlinked from the call's directory just before the call, which then fails as the
// kernel says (a file removed between readdir and its query, for real); or
// "folder-removed": the call's directory itself is emptied of its files and removed
// through its path (/proc/self/fd) just before the call (the folder removed while it
// is listed).
//
// No system header that declares the wrapped calls is included here: their
// declarations would differ from these only in glibc's noexcept markings.
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif

struct stat;
struct statx;

extern "C" int unlinkat(int dir, const char* name, int flags);
extern "C" int rmdir(const char* path);

namespace {

struct rule {
    std::string call;
    int error = 0;
    bool removes = false;  // unlinks the entry, then lets the call through
    bool removes_folder = false;  // removes the call's directory, then lets the call through
    long when = 0;
    std::string pattern;
    std::atomic<long> seen{0};
};

std::deque<rule>& parse_rules() {
    auto* rules = new std::deque<rule>();  // lives as long as the process; a deque, as atomics do not move
    const char* text = std::getenv("TOLVANE_FAULTS");
    std::string all = text != nullptr ? text : "";
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 1;
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        const std::size_t c = b == std::string::npos ? b : line.find(':', b + 1);
        if (c == std::string::npos) continue;
        rule& r = rules->emplace_back();
        r.call = line.substr(0, a);
        r.error = std::atoi(line.substr(a + 1, b - a - 1).c_str());
        r.removes = line.substr(a + 1, b - a - 1) == "removed";
        r.removes_folder = line.substr(a + 1, b - a - 1) == "folder-removed";
        r.when = std::atol(line.substr(b + 1, c - b - 1).c_str());
        r.pattern = line.substr(c + 1);
    }
    return *rules;
}

// Read once, at the first wrapped call.
std::deque<rule>& rules() {
    static std::deque<rule>& parsed = parse_rules();
    return parsed;
}

void note(const char* call, const std::string& subject) {
    const char* seen = std::getenv("TOLVANE_FAULTS_SEEN");
    if (seen == nullptr) return;
    // fopen opens inside glibc, past the wrappers here.
    if (std::FILE* f = std::fopen(seen, "a")) {
        std::fprintf(f, "%s %s\n", call, subject.c_str());
        std::fclose(f);
    }
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The directory open as `dir` emptied of its files and removed through its path.
void remove_folder(int dir) {
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t n = next<ssize_t (*)(const char*, char*, size_t)>("readlink")(link.c_str(), path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    if (DIR* folder = ::opendir(path)) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_type != DT_DIR) ::unlinkat(::dirfd(folder), entry->d_name, 0);
        ::closedir(folder);
    }
    ::rmdir(path);
}

// The errno this call is to fail with, or 0 to let it through; where the rule removes,
// `name` is unlinked from the directory `dir` first, or `dir` itself removed.
int injected(const char* call, const std::string& subject, int dir = -1, const char* name = nullptr) {
    for (rule& r : rules()) {
        if (r.call != call || ::fnmatch(r.pattern.c_str(), subject.c_str(), 0) != 0) continue;
        const long n = r.seen.fetch_add(1) + 1;
        if (r.when == 0 || r.when == n) {
            note(call, subject);
            if (r.removes && name != nullptr) ::unlinkat(dir, name, 0);
            if (r.removes_folder && dir >= 0) remove_folder(dir);
            return r.error;
        }
    }
    return 0;
}

std::string text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    if (const int e = injected("open", text(path))) return errno = e, -1;
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    if (const int e = injected("openat", text(path), dir, path)) return errno = e, -1;
    return next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode);
}

int statx(int dir, const char* name, int flags, unsigned int mask, struct statx* out) {
    if (const int e = injected("statx", text(name), dir, name)) return errno = e, -1;
    return next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx")(dir, name, flags, mask, out);
}

int fstatat(int dir, const char* name, struct stat* out, int flags) {
    if (const int e = injected("fstatat", text(name), dir, name)) return errno = e, -1;
    return next<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, name, out, flags);
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
    if (const int e = injected("lgetxattr", text(path) + "#" + text(name))) return errno = e, -1;
    return next<ssize_t (*)(const char*, const char*, void*, size_t)>("lgetxattr")(path, name, value, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    if (const int e = injected("fgetxattr", text(name))) return errno = e, -1;
    return next<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr")(fd, name, value, size);
}

long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& argument : a) argument = va_arg(args, long);
    va_end(args);
    if (number == SYS_getxattrat) {
        const auto* name = reinterpret_cast<const char*>(a[1]);
        const auto* attribute = reinterpret_cast<const char*>(a[3]);
        if (const int e = injected("getxattrat", text(name) + "#" + text(attribute), static_cast<int>(a[0]), name))
            return errno = e, -1;
    }
    return next<long (*)(long, ...)>("syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int flock(int fd, int operation) {
    if (const int e = injected("flock", "")) return errno = e, -1;
    return next<int (*)(int, int)>("flock")(fd, operation);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    if (const int e = injected("readlink", text(path))) return errno = e, -1;
    return next<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buffer, size);
}

}  // extern "C"
