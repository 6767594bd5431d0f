"""A controller that goes away while it is sampled and comes back: the reads that failed on
the links being closed leave no error on the page once new links are up and their reads
succeed, for a page that watched all along and for one that opens afterwards."""

from view_fixture import Processes, WebSocket, eventually, run


def test(args):
    with Processes() as p:
        sim = p.simulator(args.sim, "sim")
        port = sim.port
        view = p.view(args.view, "view", "-H", f"127.0.0.1:{port}", "--axes", "0", "--rate", "50")
        ws = WebSocket(view.port, origin=f"http://127.0.0.1:{view.port}")
        seen = {"state": None, "drops": 0, "error": None, "rows": 0}

        def pump():
            for m in ws.messages(0.2):
                if m["type"] == "hello":
                    c = m["controllers"][0]
                    seen.update(state=c["connection"]["state"], error=c["sampleError"])
                elif m["type"] == "connection":
                    seen.update(state=m["state"], drops=m["drops"])
                elif m["type"] == "sampleError":
                    seen["error"] = m["text"]
                elif m["type"] == "samples":
                    seen["rows"] += len(m["rows"])
            return seen

        eventually("samples come", lambda: pump()["state"] == "up" and seen["rows"] > 0)
        sim.kill()
        sim.wait()
        eventually("the reads fail on the dropped link", lambda: pump()["error"], 10)
        p.spawn([args.sim, "--port", str(port), "--store", p.work + "/again-store"], "again")
        eventually("back up", lambda: pump()["state"] == "up" and seen["drops"] == 1, 15)
        rows = seen["rows"]
        eventually("samples again, and no error left", lambda: pump()["rows"] > rows and seen["error"] == "", 10)
        late = WebSocket(view.port, origin=f"http://127.0.0.1:{view.port}")
        hello = late.messages(5)[0]
        assert hello["type"] == "hello" and hello["controllers"][0]["sampleError"] == "", hello
        late.close()
        ws.close()


run(test)
