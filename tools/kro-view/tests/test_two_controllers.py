"""Two controllers in one kro-view: each one's samples and output stay its own; a simulator
that stops answering (SIGSTOP: its connections stay open, its reads never end) shows as such
while the other goes on plotting; killed, it shows as down, and once one listens on its port
again the view reconnects by itself and counts the drop. Both are asked for a global they
refuse: the refusal is shown, and the axes go on being sampled. A third controller named there
takes the connection and never greets, under a connect deadline of a minute: it stalls
nothing, and kro-view still ends at once on SIGTERM (the fixture waits 10 s for that)."""

import signal
import socket

from view_fixture import Processes, WebSocket, download, eventually, kroctl, run

# Axis 0 of the first stays at or above 0, of the second at or below 0, so a sample shows
# whose it is; each prints lines of its own name.
PROGRAMS = {
    "alpha": """SPEED 0, 400
FOR i = 1 TO 400
  MOVEABS 0, 100 + (i MOD 2) * 100
  WAIT IDLE 0
  PRINT "alpha "; i
NEXT i
END
""",
    "beta": """SPEED 0, 400
FOR i = 1 TO 400
  MOVEABS 0, -100 - (i MOD 2) * 100
  WAIT IDLE 0
  PRINT "beta "; i
NEXT i
END
""",
}


class Feed:
    """Everything kro-view sends on one socket, kept by kind and controller."""

    def __init__(self, port):
        self.ws = WebSocket(port, origin=f"http://127.0.0.1:{port}")
        assert self.ws.status == 101, self.ws.status
        self.rows = {0: [], 1: [], 2: []}
        self.output = {0: "", 1: "", 2: ""}
        self.connection = {0: [], 1: [], 2: []}
        self.sample_errors = {0: [], 1: [], 2: []}

    def pump(self):
        for m in self.ws.messages(0.2):
            if m["type"] == "hello":
                for snapshot in m["controllers"]:
                    self.connection[snapshot["c"]].append(snapshot["connection"])
                    if snapshot["sampleError"]:
                        self.sample_errors[snapshot["c"]].append(snapshot["sampleError"])
            elif m["type"] == "samples":
                self.rows[m["c"]].extend(m["rows"])
            elif m["type"] == "output":
                self.output[m["c"]] += m["text"]
            elif m["type"] == "connection":
                self.connection[m["c"]].append(m)
            elif m["type"] == "sampleError":
                self.sample_errors[m["c"]].append(m["text"])
        return self

    def state(self, c):
        return self.connection[c][-1]["state"] if self.connection[c] else None


def test(args):
    with Processes() as p:
        sims = [p.simulator(args.sim, "first"), p.simulator(args.sim, "second")]
        for sim, name in zip(sims, PROGRAMS):
            download(args.kroctl, sim.port, name, PROGRAMS[name], p.work)
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)
        view = p.view(args.view, "view", "-H", f"127.0.0.1:{sims[0].port}", "-H", f"127.0.0.1:{sims[1].port}",
                      "-H", f"127.0.0.1:{silent.getsockname()[1]}", "--connect-timeout", "60",
                      "--axes", "0", "--globals", "5000", "--rate", "50")
        feed = Feed(view.port)
        eventually("both controllers up", lambda: feed.pump().state(0) == "up" and feed.state(1) == "up")
        for sim, name in zip(sims, PROGRAMS):
            kroctl(args.kroctl, sim.port, "run", name)
        eventually("both programs' output", lambda: "alpha 3\n" in feed.pump().output[0] and "beta 3\n" in feed.output[1])
        eventually("both move", lambda: any(r[1] >= 100 for r in feed.pump().rows[0]) and
                   any(r[1] <= -100 for r in feed.rows[1]))

        assert "beta" not in feed.output[0] and "alpha" not in feed.output[1], feed.output
        for c in (0, 1):
            assert feed.sample_errors[c] and feed.sample_errors[c][0].startswith("globals: "), feed.sample_errors[c]
        assert all(r[1] >= 0 and r[2] >= 0 for r in feed.rows[0]), "a sample of the second among the first's"
        assert all(r[1] <= 0 and r[2] <= 0 for r in feed.rows[1]), "a sample of the first among the second's"

        # Stop the first: the second's samples keep coming, moving, while the first's reads hang.
        first_port = sims[0].port
        sims[0].send_signal(signal.SIGSTOP)
        after = len(feed.pump().rows[1])
        eventually("the first shows as not answering or down",
                   lambda: feed.pump().state(0) in ("not answering", "down"), 10)
        eventually("the second goes on plotting",
                   lambda: len(feed.pump().rows[1]) - after >= 25 and
                   len({r[1] for r in feed.rows[1][after:]}) > 3, 10)
        assert feed.state(1) == "up", feed.connection[1]

        # Killed, it is down, and sends nothing more.
        sims[0].kill()
        sims[0].wait()
        eventually("the first shows as down", lambda: feed.pump().state(0) == "down", 10)
        stale = len(feed.rows[0])
        assert len(feed.pump().rows[0]) == stale, "samples of a controller that is down"
        assert feed.state(1) == "up", feed.connection[1]

        # A controller on that port again: the view reconnects without being asked and counts
        # the drop; the page's badge is made from that count.
        again = p.spawn([args.sim, "--port", str(first_port), "--store", p.work + "/again-store"], "again")
        up = eventually("the first is back", lambda: [m for m in feed.pump().connection[0] if m["state"] == "up"
                                                      and m["drops"] == 1], 15)
        assert up[-1]["backSince"] > 0, up[-1]
        assert again.poll() is None
        assert feed.state(2) == "connecting" and not feed.rows[2], feed.connection[2]
        feed.ws.close()
    silent.close()


run(test)
