"""Helpers the integration tests share: a fake GPIO tree and reading a descriptor until a text
shows up."""
import os
import select
import time


def make_gpio_tree(root, pins=32):
    """Laid out like the sysfs directory: export and unexport files, and for each pin a direction
    and a value file, rewritten in place as the kernel changes them."""
    os.makedirs(root, exist_ok=True)
    for name in ("export", "unexport"):
        open(os.path.join(root, name), "w").close()
    for pin in range(pins):
        os.makedirs(os.path.join(root, f"gpio{pin}"))
        for name, text in (("direction", "in"), ("value", "0")):
            with open(os.path.join(root, f"gpio{pin}", name), "w") as f:
                f.write(text)


def read_until(fd, want, timeout=10):
    """Reads fd until want is in what was read, the other end closes, or timeout seconds pass."""
    got = b""
    end = time.monotonic() + timeout
    while want not in got and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
    return got
