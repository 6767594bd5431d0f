"""examples/python_session.py runs as its header tells a user to run it, and the README's
Python section runs as it is written."""

import os
import socket
import subprocess
import sys

from conftest import EXAMPLES, HERE, ROOT


def run_example(port, port2, *arguments):
    env = dict(os.environ, PYTHONPATH=str(HERE.parent))
    return subprocess.run([sys.executable, str(EXAMPLES / "python_session.py"), "127.0.0.1", str(port),
                           "127.0.0.1", str(port2), *arguments],
                          env=env, capture_output=True, text=True, timeout=60)


def test_the_example_runs_the_demo_on_two_controllers_at_once(simulator, second_simulator):
    done = run_example(simulator, second_simulator)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    for label in ("one", "two"):
        assert f"{label}: demo: done" in lines
        assert f"{label}: VR(0), VR(1): [15.0, 40.0]" in lines
        assert f"{label}: ?VR(0) * 2 -> 30" in lines
    # The library's diagnostic lines went to logging, not into the program's output.
    assert not any("Read_Return_Info" in line for line in lines)


def test_the_example_reports_a_refusal_with_the_controller_s_reason(simulator, second_simulator, tmp_path):
    broken = tmp_path / "broken.bas"
    broken.write_text("IF 1 PRINT 2\n")
    done = run_example(simulator, second_simulator, str(broken))
    assert done.returncode == 1
    for label in ("one", "two"):
        assert f"{label}: KRO_LinkRtCompile: 0xA0000005" in done.stderr
    assert "line 1" in done.stderr


def test_the_example_reports_a_refused_second_controller(simulator):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
    done = run_example(simulator, closed)
    assert done.returncode == 1
    assert "0x90000012 E_CONNECTION_REFUSED" in done.stderr and "refused" in done.stderr.lower()


def test_the_readme_s_python_section_runs_as_written(simulator):
    readme = (ROOT / "README.md").read_text()
    section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    snippet = section.split("```python\n", 1)[1].split("```", 1)[0]
    code = f"port = {simulator}\n" + snippet
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True, timeout=60,
                          env={**os.environ, "PYTHONPATH": str(HERE.parent)})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("demo: step 1") and "demo: done" in lines
    assert lines[-1].endswith("no program nosuch"), lines
