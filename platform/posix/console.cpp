// The key wait on Linux: one key press from the controlling terminal, raw and
// without echo, with the terminal's mode restored also when a signal ends us.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/posix/handles.h"
#include "platform/runtime.h"

namespace platform {

namespace {

// A key that sends an escape sequence sends it at once; what follows within this
// time belongs to the same key.
constexpr int sequence_gap_ms = 30;

using posix::descriptor;

void drain_rest_of_key(int tty) {
    char rest[64];
    pollfd p{tty, POLLIN, 0};
    while (::poll(&p, 1, sequence_gap_ms) > 0 && (p.revents & POLLIN) != 0) {
        if (::read(tty, rest, sizeof rest) <= 0) break;
    }
}

}  // namespace

void wait_for_key() {
    // The terminal itself, not standard input: redirected input must not end the wait.
    const descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) return;
    termios saved{};
    if (::tcgetattr(tty.get(), &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    // The signals that end a process are held back while the terminal is raw and
    // delivered once its mode is restored.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    if (::sigprocmask(SIG_BLOCK, &ending, &previous) != 0) return;
    const descriptor signals(::signalfd(-1, &ending, SFD_CLOEXEC));

    if (::tcsetattr(tty.get(), TCSANOW, &raw) == 0) {
        pollfd waits[2] = {{tty.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(waits, signals.get() >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || waits[1].revents != 0) break;
            if ((waits[0].revents & POLLIN) != 0) {
                char key = 0;
                if (::read(tty.get(), &key, 1) == 1) drain_rest_of_key(tty.get());
                break;
            }
            if (waits[0].revents != 0) break;  // the terminal went away
        }
        // TCSAFLUSH also drops anything of the key still unread.
        ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
