#include "platform/posix/smb/deadline.h"

#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/posix/handles.h"

namespace platform::posix {

namespace {

constexpr std::chrono::seconds default_answer_timeout{20};

// The least time since a TCP connection of the process last received data, over those
// that have received any; none where no connection has.
std::optional<std::chrono::milliseconds> since_last_data() {
    const directory_stream fds(::opendir("/proc/self/fd"));
    if (!fds.valid()) return std::nullopt;
    std::optional<std::chrono::milliseconds> least;
    while (const dirent* entry = ::readdir(fds.get())) {
        int fd = -1;
        const std::string_view name = entry->d_name;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{} || fd == ::dirfd(fds.get()))
            continue;
        tcp_info info{};
        socklen_t size = sizeof info;
        // Not a TCP socket: ENOTSOCK or EOPNOTSUPP; closed meanwhile: EBADF.
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) continue;
        // tcpi_bytes_received came with Linux 4.1; before it, any connection counts.
        const bool counted = size > offsetof(tcp_info, tcpi_bytes_received);
        if (counted && info.tcpi_bytes_received == 0) continue;
        const std::chrono::milliseconds since{info.tcpi_last_data_recv};
        if (!least || since < *least) least = since;
    }
    return least;
}

}  // namespace

std::chrono::seconds answer_timeout(const char* test_value) {
    if (test_value == nullptr) return default_answer_timeout;
    const std::string_view text = test_value;
    int seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The library takes it in milliseconds, as an int.
    constexpr int largest = std::numeric_limits<int>::max() / 1000;
    if (error != std::errc{} || end != text.data() + text.size() || seconds <= 0 || seconds > largest)
        return default_answer_timeout;
    return std::chrono::seconds{seconds};
}

bool server_silence::longer_than(std::chrono::seconds timeout) {
    const auto now = std::chrono::steady_clock::now();
    if (const auto since = since_last_data(); since && now - *since > last_heard_) last_heard_ = now - *since;
    return now - last_heard_ > timeout;
}

}  // namespace platform::posix
