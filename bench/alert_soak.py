#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Memory soak of the alert: runs idminder in a pseudo-terminal with a
one-minute interval, races each countdown with held keys, lets the alert
sound into ALSA's null device, and samples the resident and anonymous memory
after every alert ("TIMER RESET" on the screen).

    bench/alert_soak.py build/idminder [alerts]     (default 500)

Prints one line per alert (alert, RSS kB, anonymous kB) and, at the end, the
growth from the first alert to the last. Not a test: it runs for minutes.
"""
import os
import pty
import select
import sys
import tempfile
import time


def memory(pid):
    rss = anon = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Anonymous:"):
                anon = int(line.split()[1])
    return rss, anon


def main():
    binary = sys.argv[1]
    alerts = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    home = tempfile.mkdtemp(prefix="idm-soak-")
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\n")
    env = dict(os.environ, HOME=home, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(binary, [binary, "--minutes", "1", "--no-notify"], env)
    seen = b""
    answered = 0
    samples = []
    prompts = [b"Your Call Sign", b"Other Station Call Sign", b"Other Station First Name"]
    last_key = 0.0
    while len(samples) < alerts:
        ready, _, _ = select.select([fd], [], [], 0.002)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            # Answers to the start-up queries: cursor position and device attributes.
            if b"\x1b[6n" in data:
                os.write(fd, b"\x1b[1;1R")
            if b"\x1b[c" in data:
                os.write(fd, b"\x1b[?62c")
            seen = (seen + data)[-4096:]
            if answered < 3 and prompts[answered] in seen:
                os.write(fd, [b"k1abc\r", b"w1aw\r", b"bob\r"][answered])
                answered += 1
                seen = b""
            if answered == 3 and b"TIMER RESET" in seen:
                seen = b""
                samples.append(memory(pid))
                print(len(samples), samples[-1][0], samples[-1][1], flush=True)
        now = time.monotonic()
        if answered == 3 and now - last_key > 0.003:
            os.write(fd, b"a")  # races the pauses; the tones take their time
            last_key = now
    os.kill(pid, 15)
    os.waitpid(pid, 0)
    if samples:
        first, last = samples[0], samples[-1]
        print(f"after the first alert: RSS {first[0]} kB, anonymous {first[1]} kB")
        print(f"after alert {len(samples)}: RSS {last[0]} kB, anonymous {last[1]} kB")
        per = (last[1] - first[1]) / max(1, len(samples) - 1)
        print(f"growth: RSS {last[0] - first[0]} kB, anonymous {last[1] - first[1]} kB "
              f"({per * 1024:.0f} bytes of anonymous memory per alert)")


if __name__ == "__main__":
    main()
