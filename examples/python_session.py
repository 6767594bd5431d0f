#!/usr/bin/env python3
"""python_session.py - two controllers driven at once from Python: each is sent a program,
compiles it and runs it while its output streams in; then its results are read.

    usage: python_session.py HOST PORT HOST2 PORT2 [PROGRAM.bas]

(two kro-sim instances serve as the two controllers). PROGRAM.bas defaults to demo.bas beside this script. Install the binding with pip (see
bindings/python/README.md), or run from the checkout with PYTHONPATH=bindings/python;
KRO_LIBRARY names the library explicitly. Every failure of the library raises a
kro.KroError that says why, the controller's own text included.
"""

import argparse
import logging
import pathlib
import sys
import threading

import kro


def session(label, ctl, source, lines, failures):
    """One controller's part: send, compile, run while streaming, read the results."""
    program = source.stem
    try:
        ctl.download_file(source.parent, source.name)
        ctl.compile(program)
        # Listen before the run starts, so that no output is missed; the output arrives
        # chunk by chunk as the task prints it, without any buffer to size.
        with ctl.follow(program, timeout=30) as task:
            ctl.run(program)
            for chunk in task:
                for line in chunk.decode("utf-8", "replace").splitlines():
                    lines.append(f"{label}: {line}")
        if task.failed:
            code, text = task.error or ("?", b"")
            failures.append(f"{label}: {program} failed: {code} {text.decode('utf-8', 'replace')}")
            return
        lines.append(f"{label}: VR(0), VR(1): {ctl.globals(0, 0, 2)}")
        for axis, (command, feedback) in enumerate(ctl.axes([0, 1])):
            lines.append(f"{label}: axis {axis}: command {command:g}, feedback {feedback:g}")
        lines.append(f"{label}: ?VR(0) * 2 -> {ctl.command('?VR(0) * 2')}")
    except kro.KroError as error:
        failures.append(f"{label}: {error}")


def main(argv):
    parser = argparse.ArgumentParser(description="Two controllers driven at once.")
    parser.add_argument("host")
    parser.add_argument("port")
    parser.add_argument("host2")
    parser.add_argument("port2")
    parser.add_argument("program", nargs="?", default=pathlib.Path(__file__).with_name("demo.bas"), type=pathlib.Path)
    arguments = parser.parse_args(argv[1:])

    # The library's own diagnostic lines go to the "kro" logger at DEBUG: hidden here.
    logging.basicConfig(level=logging.WARNING, format="%(name)s: %(message)s")

    major, minor, patch = kro.version()
    print(f"libkro {major}.{minor}.{patch} from {kro.library_path()}")
    try:
        with kro.connect(arguments.host, arguments.port, connect_timeout=5) as one, \
                kro.connect(arguments.host2, arguments.port2, connect_timeout=5) as two:
            print(f"connected to {one.setting(0)} firmware {one.setting(1)} and {two.setting(0)} firmware {two.setting(1)}")
            results = {"one": [], "two": []}
            failures = []
            threads = [threading.Thread(target=session, args=(label, ctl, arguments.program, results[label], failures))
                       for label, ctl in (("one", one), ("two", two))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
    except kro.KroError as error:
        print(error, file=sys.stderr)
        return 1
    for label in ("one", "two"):
        print("\n".join(results[label]))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
