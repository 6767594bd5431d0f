"""What kro-view's tests share: simulators on free ports, kroctl calls, a kro-view that prints
the port it chose, a minimal WebSocket client, and waits that poll with a deadline.

Every test is a script run by ctest with --view, --sim, --kroctl and --out (the build
directory for what a test leaves, such as a screenshot)."""

import argparse
import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def arguments():
    parser = argparse.ArgumentParser()
    for name in ("view", "sim", "kroctl", "out"):
        parser.add_argument("--" + name, required=True)
    return parser.parse_args()


def eventually(what, check, seconds=10.0, every=0.05):
    """Polls `check` until it returns a true value, which it returns; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        last = check()
        if last:
            return last
        time.sleep(every)
    raise AssertionError(f"not within {seconds} s: {what} (last seen: {last!r})")


class Processes:
    """Starts processes and ends each one it started, by its own id, on the way out."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="kro-view-test-")
        self.started = []

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        # A kro-view must end cleanly on SIGTERM: a sanitizer's report, a crash or a hang in
        # its shutdown fails the test.
        unclean = []
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                    unclean.append(f"{process.name} did not end on SIGTERM")
                    continue
                if getattr(process, "is_view", False) and process.returncode != 0:
                    unclean.append(f"{process.name} ended with {process.returncode}: {self.read(process.name, 'err')}")
        shutil.rmtree(self.work, ignore_errors=True)
        if unclean and kind is None:
            raise AssertionError("; ".join(unclean))

    def spawn(self, command, name):
        out = open(os.path.join(self.work, name + ".out"), "wb")
        err = open(os.path.join(self.work, name + ".err"), "wb")
        process = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        process.name = name
        self.started.append(process)
        return process

    def read(self, name, stream="out"):
        with open(os.path.join(self.work, f"{name}.{stream}"), "rb") as f:
            return f.read().decode(errors="replace")

    def simulator(self, sim, name, *options):
        process = self.spawn([sim, "--port", "0", "--store", os.path.join(self.work, name + "-store"), *options], name)
        port = eventually(f"{name} prints its ports", lambda: _match(r"command=(\d+)", self.read(name)), 10)
        process.port = int(port)
        return process

    def view(self, view, name, *options):
        process = self.spawn([view, "--listen", "127.0.0.1:0", *options], name)
        process.is_view = True
        url = eventually(f"{name} prints its address",
                         lambda: process.poll() is None and _match(r"open (http://\S+)", self.read(name))
                         or (process.poll() is not None and "exited: " + self.read(name, "err")), 10)
        if url.startswith("exited"):
            raise AssertionError(f"{name} {url}")
        process.url = url
        process.port = int(_match(r"127\.0\.0\.1:(\d+)", url))
        process.token = _match(r"token=([0-9a-f]+)", url)
        return process


def _match(pattern, text):
    found = re.search(pattern, text)
    return found.group(1) if found else None


def kroctl(tool, port, *words, check=True):
    result = subprocess.run([tool, "--port", str(port), *words], capture_output=True, text=True, timeout=30)
    if check and result.returncode != 0:
        raise AssertionError(f"kroctl {' '.join(words)}: {result.returncode} {result.stdout} {result.stderr}")
    return result


def download(tool, port, name, source, work):
    """Sends a program to the controller and compiles it."""
    directory = os.path.join(work, "pc-" + str(port))
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name + ".bas"), "w") as f:
        f.write(source)
    kroctl(tool, port, "file", "download", os.path.join(directory, name + ".bas"))
    kroctl(tool, port, "compile", name)


def request(port, method, path, host=None, headers=None, body=None):
    """One HTTP request; returns (status, body text)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    connection.putheader("Host", host if host is not None else f"127.0.0.1:{port}")
    for key, value in (headers or {}).items():
        connection.putheader(key, value)
    data = body.encode() if body is not None else None
    if data is not None:
        connection.putheader("Content-Type", "application/x-www-form-urlencoded")
        connection.putheader("Content-Length", str(len(data)))
    connection.endheaders(data)
    response = connection.getresponse()
    text = response.read().decode(errors="replace")
    connection.close()
    return response.status, text


class WebSocket:
    """Just enough of a WebSocket client to read kro-view's messages and send one."""

    def __init__(self, port, origin=None, host=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET /ws HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        status_line = head.split(b"\r\n", 1)[0].decode()
        self.status = int(status_line.split()[1]) if status_line else 0
        self.pending = bytearray(head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b"")

    def _exact(self, count):
        # A bytearray grows and is cut at its front without copying the whole of a long message.
        while len(self.pending) < count:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            self.pending += chunk
        data = bytes(self.pending[:count])
        del self.pending[:count]
        return data

    def messages(self, timeout):
        """The messages of one WebSocket message (a list), or [] when none comes within
        `timeout`. A long one comes in several frames, which are joined."""
        self.sock.settimeout(timeout)
        try:
            first, second = self._exact(2)
        except socket.timeout:
            return []
        self.sock.settimeout(10)
        opcode = first & 0x0F
        payload = b""
        while True:
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            payload += self._exact(length)
            if first & 0x80:
                break
            first, second = self._exact(2)
        if opcode == 1:
            return json.loads(payload.decode())
        return []

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        header += bytes([0x80 | len(data)]) if len(data) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def close(self):
        self.sock.close()


def run(test):
    """Runs `test(arguments)`; prints the failure and exits 1 when it raises."""
    try:
        test(arguments())
    except AssertionError as failure:
        import traceback
        traceback.print_exc()
        print("FAIL:", failure)
        sys.exit(1)
    print("ok")
