"""kro-view refuses what another site in the same browser could send: control requests without
the token, with a wrong one or from another origin (403, and the controller is not changed), any
request naming another Host, WebSocket upgrades from another origin; and without
--allow-control no control route exists at all. A page's message longer than the page ever
sends closes its socket."""

from view_fixture import Processes, WebSocket, eventually, kroctl, request, run


def test(args):
    with Processes() as p:
        sim = p.simulator(args.sim, "sim")
        control = p.view(args.view, "control", "-H", f"127.0.0.1:{sim.port}", "--allow-control")
        plain = p.view(args.view, "plain", "-H", f"127.0.0.1:{sim.port}")
        assert control.token and len(control.token) == 32, control.url
        assert plain.token is None, plain.url

        own = f"http://127.0.0.1:{control.port}"
        wrong_token = ("0" if control.token[0] != "0" else "1") + control.token[1:]
        set_vr5 = "controller=0&index=5&value=42"

        def vr5():
            return kroctl(args.kroctl, sim.port, "globals", "get", "0", "5", "1").stdout.strip()

        assert vr5() == "0", vr5()
        refused = [
            ("no token", {"Origin": own}, None),
            ("a wrong token", {"Origin": own, "X-Kro-Token": wrong_token}, None),
            ("a token one character short", {"Origin": own, "X-Kro-Token": control.token[:-1]}, None),
            ("another origin", {"Origin": "http://evil.example", "X-Kro-Token": control.token}, None),
            ("the same host on another port", {"Origin": f"http://127.0.0.1:{control.port + 1}",
                                               "X-Kro-Token": control.token}, None),
            ("no origin", {"X-Kro-Token": control.token}, None),
            ("a rebound host name", {"Origin": own, "X-Kro-Token": control.token}, f"evil.example:{control.port}"),
        ]
        for what, headers, host in refused:
            status, body = request(control.port, "POST", "/control/set-global", host=host, headers=headers,
                                   body=set_vr5)
            assert status == 403, f"{what}: {status} {body}"
        assert vr5() == "0", "a refused request changed VR(5): " + vr5()
        status, body = request(control.port, "POST", "/control/run", headers={"Origin": own}, body="controller=0&name=x")
        assert status == 403, f"run without a token: {status} {body}"

        # The same request with the token and the page's origin does change it, so the
        # refusals above were the rules at work and not a broken route.
        status, body = request(control.port, "POST", "/control/set-global",
                               headers={"Origin": own, "X-Kro-Token": control.token}, body=set_vr5)
        assert status == 200, f"the page's own request: {status} {body}"
        assert vr5() == "42", vr5()

        # The page itself: served to its own Host only, also under localhost.
        for host, want in [(None, 200), (f"localhost:{control.port}", 200), (f"evil.example:{control.port}", 403),
                           (f"127.0.0.1:{control.port + 1}", 403), ("", 403)]:
            status, body = request(control.port, "GET", "/", host=host)
            assert status == want, f"GET / with Host {host!r}: {status}"
            assert (want != 200) or "kro-view" in body, body[:200]

        # Without --allow-control there is no control route, with or without a token.
        plain_own = f"http://127.0.0.1:{plain.port}"
        for path in ["/control/set-global", "/control/run", "/control/compile", "/control/stop"]:
            status, body = request(plain.port, "POST", path,
                                   headers={"Origin": plain_own, "X-Kro-Token": control.token}, body=set_vr5)
            assert status == 404, f"{path} on a read-only view: {status} {body}"
        status, _ = request(control.port, "POST", "/control/nosuch", headers={"Origin": own, "X-Kro-Token": control.token},
                            body=set_vr5)
        assert status == 404, status

        # WebSocket upgrades: only from the page's own origin.
        for origin, host, want in [("http://evil.example", None, 403), (None, None, 403),
                                   (f"http://127.0.0.1:{control.port + 1}", None, 403),
                                   (own, f"evil.example:{control.port}", 403), (own, None, 101)]:
            ws = WebSocket(control.port, origin=origin, host=host)
            status = ws.status
            hello = ws.messages(5) if status == 101 else None
            ws.close()
            assert status == want, f"upgrade with Origin {origin!r}, Host {host!r}: {status}"
            if want == 101:
                assert hello and hello[0]["type"] == "hello" and hello[0]["control"] is True, hello

        # The page sends only short lines; one of 8 kB is no page's, and its socket is closed.
        ws = WebSocket(control.port, origin=own)
        assert ws.messages(5)[0]["type"] == "hello"
        ws.send("sample c=0&rate=1&axes=" + "0," * 4000 + "0")

        def closed():
            try:
                ws.messages(0.2)
                return False
            except ConnectionError:
                return True
        eventually("a long message closes its socket", closed, 10)
        ws.close()


run(test)
