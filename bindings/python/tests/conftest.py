"""The binding against a kro-sim of its own: KRO_SIM names the simulator, KRO_LIBRARY the
library (both set by CTest); without them the checkout's build/ tree is used."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE.parent))

import kro  # noqa: E402

HEADER = pathlib.Path(os.environ.get("KRO_HEADER", ROOT / "src" / "api" / "kro.h"))
EXAMPLES = ROOT / "examples"


def _simulator(tmp_path_factory):
    sim = os.environ.get("KRO_SIM") or str(ROOT / "build" / "sim" / "kro-sim")
    if not os.access(sim, os.X_OK):
        pytest.fail(f"no kro-sim at {sim} (set KRO_SIM)")
    store = tmp_path_factory.mktemp("store")
    process = subprocess.Popen([sim, "--store", str(store), "--port", "0", "--bind", "127.0.0.1"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"command=(\d+)", line)
    if not match:
        process.kill()
        pytest.fail(f"kro-sim did not start: {line!r} {process.stderr.read()!r}")
    yield int(match.group(1))
    process.terminate()
    process.wait(timeout=10)


@pytest.fixture(scope="session")
def simulator(tmp_path_factory):
    """A running kro-sim on free loopback ports: yields its command port."""
    yield from _simulator(tmp_path_factory)


@pytest.fixture(scope="session")
def second_simulator(tmp_path_factory):
    """Another kro-sim, a second controller beside `simulator`."""
    yield from _simulator(tmp_path_factory)


@pytest.fixture(scope="session", autouse=True)
def quiet_library():
    # The listener's diagnostic lines would otherwise go to the test run's standard output.
    kro.silence_diagnostics()
    yield
    kro.set_diagnostic_handler(None)


@pytest.fixture
def ctl(simulator):
    with kro.connect("127.0.0.1", simulator) as controller:
        yield controller
    assert controller.state == kro.STATE_NOT_CONNECTED


@pytest.fixture(params=[None, 0, 1], ids=["default-buffer", "length-query-first", "one-byte-buffer"])
def capacity(request, monkeypatch):
    """Runs a test with the binding's first buffer as it ships, with none at all (a length
    query comes first) and with one byte, so that every value takes the grow-and-retry path."""
    if request.param is not None:
        monkeypatch.setattr(kro.controller, "INITIAL_CAPACITY", request.param)
    return request.param


def send_program(ctl, tmp_path, name, source):
    """Writes `source` as `name` in tmp_path and sends it to the controller."""
    (tmp_path / name).write_text(source)
    ctl.download_file(tmp_path, name)
