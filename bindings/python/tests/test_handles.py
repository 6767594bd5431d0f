"""Controllers on link handles: several at once, failures that carry their reason, and a
library that writes nothing of its own to the program's standard output."""

import socket
import subprocess
import sys
import threading
import time

import pytest

import kro
from conftest import EXAMPLES, HERE, send_program


def test_two_controllers_in_one_interpreter_keep_their_output_apart(simulator, second_simulator, tmp_path):
    programs = {"left": "L", "right": "R"}
    with kro.connect("127.0.0.1", simulator) as one, kro.connect("127.0.0.1", second_simulator) as two:
        results = {}

        def session(ctl, name, mark):
            send_program(ctl, tmp_path, f"{name}.bas",
                         "".join(f'PRINT "{mark}{i}"\n' for i in range(20)))
            ctl.compile(name)
            with ctl.follow(name, timeout=10) as task:
                ctl.run(name)
                results[name] = task.read()

        threads = [threading.Thread(target=session, args=(ctl, name, mark))
                   for ctl, (name, mark) in zip((one, two), programs.items())]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name, mark in programs.items():
            assert results[name] == b"".join(f"{mark}{i}\n".encode() for i in range(20))
        assert one.is_alive() and two.is_alive()


@pytest.fixture
def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def silent_port():
    """A peer that accepts connections and never greets."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        yield listener.getsockname()[1]


@pytest.mark.parametrize("peer, kind, base, code", [
    ("closed_port", kro.ConnectionRefused, ConnectionError, kro.E_CONNECTION_REFUSED),
    ("silent_port", kro.NoGreeting, TimeoutError, kro.E_NO_GREETING),
], ids=["refused", "silent"])
def test_a_failed_connect_raises_the_python_error_of_its_kind(request, peer, kind, base, code):
    port = request.getfixturevalue(peer)
    started = time.monotonic()
    with pytest.raises(kind) as raised:
        kro.connect("127.0.0.1", port, connect_timeout=0.3)
    error = raised.value
    assert isinstance(error, base) and isinstance(error, kro.LinkError) and isinstance(error, kro.KroError)
    assert error.code == code and error.name == kro.result_name(code)
    assert f"0x{code:08X}" in str(error)
    assert error.reason and error.reason in str(error)
    # Refused at once, not after the connect deadline.
    assert time.monotonic() - started < 5


def test_a_refusal_carries_the_controller_s_own_text(ctl):
    with pytest.raises(kro.ControllerError) as raised:
        ctl.compile("nosuchprogram")
    error = raised.value
    assert error.code == 0xA0000003 and "0xA0000003" in str(error)
    assert "no program nosuchprogram" in error.reason
    assert error.reason in str(error)


def test_a_misused_argument_is_a_value_error(ctl):
    with pytest.raises(ValueError) as raised:
        kro.native().KRO_LinkGetDetail(ctl.handle, 0, None, 5, None)
    assert isinstance(raised.value, kro.KroError) and raised.value.code == kro.E_INVALID_ARGUMENT


def test_a_closed_controller_refuses_further_calls(simulator):
    ctl = kro.connect("127.0.0.1", simulator)
    ctl.close()
    assert ctl.state == kro.STATE_NOT_CONNECTED
    with pytest.raises(kro.LinkError):
        ctl.command("VERSION")


def test_a_whole_session_writes_nothing_to_standard_output(tmp_path, simulator):
    # A child process: the process link's diagnostics must not have been quietened for it.
    script = tmp_path / "session.py"
    script.write_text(f"""
import kro
with kro.connect("127.0.0.1", {simulator}) as ctl:
    ctl.download_file({str(EXAMPLES)!r}, "demo.bas")
    ctl.compile("demo")
    with ctl.follow("demo", timeout=10) as task:
        ctl.run("demo")
        output = task.read()
    ctl.task_messages("demo")
    try:
        ctl.compile("nosuchprogram")
    except kro.ControllerError:
        pass
assert output.rstrip().endswith(b"demo: done"), output
""")
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60,
                          env={**__import__("os").environ, "PYTHONPATH": str(HERE.parent)})
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""


def test_diagnostic_lines_of_a_handle_reach_the_kro_logger(ctl, tmp_path, caplog):
    caplog.set_level("DEBUG", logger="kro")
    send_program(ctl, tmp_path, "say.bas", 'PRINT "hello"\n')
    ctl.compile("say")
    with ctl.follow("say", timeout=10) as task:
        ctl.run("say")
        task.read()
    ctl.task_messages("say")
    lines = [r.getMessage() for r in caplog.records if r.name == "kro" and r.levelname == "DEBUG"]
    assert any(line.startswith("Read_Return_Info") for line in lines), lines
    assert any("hello" in line for line in lines), lines

