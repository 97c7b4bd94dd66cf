// How long a share's server may stay silent before its listing is given up: one
// bound for the whole conversation, however many waits the library makes inside one
// call (its own retries and echoes each wait the whole timeout again).
#pragma once

#include <chrono>

namespace platform::posix {

// The answer timeout: 20 s, long enough for a NAS to spin up its disks. `test_value`
// is TOLVANE_TEST_SMB_TIMEOUT_S, which only tests set to shorten it: whole seconds,
// a positive number; anything else leaves the default.
std::chrono::seconds answer_timeout(const char* test_value);

// When the server was last heard: the start of the wait, or later where one of the
// process's TCP connections has received data since (the kernel's count of the time
// since the last data, tcpi_last_data_recv). The listing's own program holds no other
// TCP connection than the library's. A connection that has received nothing yet (a
// server that accepted it and stopped) does not count as heard.
class server_silence {
public:
    explicit server_silence(std::chrono::steady_clock::time_point start) : last_heard_(start) {}
    // Reads the connections again; true where the server has been silent longer than `timeout`.
    bool longer_than(std::chrono::seconds timeout);

private:
    std::chrono::steady_clock::time_point last_heard_;
};

}  // namespace platform::posix
