"""A task that prints without pause, for many megabytes: kro-view streams it to the pages and
keeps nothing of it beyond a console's latest part, so its memory stays where it was (the
library's own pile of each task's output is read away as it grows, on both links). A page that
stops reading while the output flows is let go: its socket is closed by the server once what
waits for it passes its bound, instead of growing with all that is sent meanwhile."""

import os
import socket

from view_fixture import Processes, WebSocket, download, eventually, kroctl, run

LINE = "x" * 200
# 10 kB between two waits of a millisecond: at most some MB a second, which the test's page
# reads without falling behind (kro-view would let it go too).
CHATTY = f"""FOR i = 1 TO 100000000
  PRINT "{LINE}"; i
  IF i MOD 50 = 0 THEN WAIT 1
NEXT i
END
"""
# What flows before memory is measured again; a page that reads nothing has been let go long
# before (its bound is 8 MiB, the kernel's buffers on both ends hold some more).
OUTPUT_BYTES = 24 << 20
# The growth allowed: the output leaves no trace beyond a console's 64 KiB, what waits for the
# page and buffers that malloc keeps (1 to 3 MiB); kept by the library, the output would make
# kro-view grow by some 160 MiB.
# Under a sanitizer the allocator keeps more beside each block; the build says so (still far
# below what the output would take if it were kept).
GROWTH_BOUND = int(os.environ.get("KRO_VIEW_GROWTH_BOUND_MIB", "16")) << 20


def resident(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def test(args):
    # Under AddressSanitizer freed blocks wait in a quarantine of 256 MiB before reuse, which
    # would show as growth here; without it, what kro-view frees is reused as it is elsewhere.
    asan = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=0"
    with Processes() as p:
        sim = p.simulator(args.sim, "sim")
        download(args.kroctl, sim.port, "chatty", CHATTY, p.work)
        view = p.view(args.view, "view", "-H", f"127.0.0.1:{sim.port}", "--axes", "0", "--rate", "20")
        feed = WebSocket(view.port, origin=f"http://127.0.0.1:{view.port}")
        assert feed.status == 101, feed.status
        eventually("the controller is up", lambda: any(
            m["type"] == "hello" and m["controllers"][0]["connection"]["state"] == "up" or
            m["type"] == "connection" and m["state"] == "up" for m in feed.messages(0.2)))

        before = resident(view.pid)
        kroctl(args.kroctl, sim.port, "run", "chatty")
        seen = [0]

        def flowed(goal):
            for m in feed.messages(0.2):
                if m["type"] == "output":
                    seen[0] += len(m["text"])
            return seen[0] >= goal
        eventually(f"{OUTPUT_BYTES >> 20} MiB of output reach a reading page", lambda: flowed(OUTPUT_BYTES), 60)
        after = resident(view.pid)
        assert after - before < GROWTH_BOUND, f"kro-view grew by {(after - before) >> 20} MiB " \
                                              f"({before >> 20} -> {after >> 20} MiB)"

        # A page that reads nothing while as much again flows (past its 8 MiB and what the
        # kernel's buffers hold). Its receive buffer is left as it is: a tiny one would make the
        # kernel send what is left after the close a few bytes at a time.
        lazy = WebSocket(view.port, origin=f"http://127.0.0.1:{view.port}")
        assert lazy.status == 101, lazy.status
        eventually(f"{OUTPUT_BYTES >> 20} MiB more", lambda: flowed(2 * OUTPUT_BYTES), 60)

        # The lazy page was closed by the server: what is left in its buffers ends in EOF.
        lazy.sock.settimeout(2)

        def ended():
            try:
                return lazy.sock.recv(1 << 20) == b""
            except ConnectionResetError:
                return True
            except socket.timeout:
                return False
        eventually("the page that read nothing is let go", ended, 10)
        lazy.close()
        assert sim.poll() is None
        assert "fell behind" not in p.read("sim") + p.read("sim", "err")
        feed.close()


run(test)
