"""examples/python_session.py runs as its header tells a user to run it."""

import os
import subprocess
import sys

from conftest import EXAMPLES, HERE


def run_example(port, *arguments):
    env = dict(os.environ, PYTHONPATH=str(HERE.parent))
    return subprocess.run([sys.executable, str(EXAMPLES / "python_session.py"), "127.0.0.1", str(port), *arguments],
                          env=env, capture_output=True, text=True, timeout=60)


def test_the_example_runs_the_demo_and_prints_its_results(simulator):
    done = run_example(simulator)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "demo: done" in lines
    assert "VR(0), VR(1): [15.0, 40.0]" in lines
    assert "?VR(0) * 2 -> 30" in lines
    # The library's diagnostic lines went to logging, not into the program's output.
    assert not any("Read_Return_Info" in line for line in lines)


def test_the_example_reports_a_failure_with_its_code(simulator, tmp_path):
    broken = tmp_path / "broken.bas"
    broken.write_text("IF 1 PRINT 2\n")
    done = run_example(simulator, str(broken))
    assert done.returncode == 1
    assert "KRO_RtCompile failed" in done.stderr and "0xA0000005" in done.stderr
