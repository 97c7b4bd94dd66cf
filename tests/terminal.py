"""What the pseudo-terminal tests share: reading a terminal until a condition holds."""
import os
import select
import time


def read_until(fd, predicate, timeout=5.0):
    """What the terminal `fd` gives until `predicate` holds of it, it closes, or
    `timeout` seconds pass."""
    data = b""
    deadline = time.monotonic() + timeout
    while not predicate(data) and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data
