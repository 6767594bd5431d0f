#!/usr/bin/env python3
"""python_session.py - a complete session with a controller from Python: send a program,
compile it, run it while its output streams in, read its results, disconnect.

    usage: python_session.py HOST PORT [PROGRAM.bas]

PROGRAM.bas defaults to demo.bas beside this script. The binding lies in bindings/python of
the checkout (or is installed): run with PYTHONPATH=bindings/python from the checkout, and
KRO_LIBRARY=build/libkro.so to name the library (else the installed one, else the build
tree's is used). Every failure of the library raises kro.KroError with its code and text.
"""

import logging
import pathlib
import sys

import kro


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    host, port = argv[1], argv[2]
    source = pathlib.Path(argv[3] if len(argv) == 4 else pathlib.Path(__file__).with_name("demo.bas"))
    program = source.stem

    # The library's own diagnostic lines go to Python logging, shown here only as warnings.
    logging.basicConfig(level=logging.WARNING, format="%(name)s: %(message)s")
    kro.log_diagnostics()

    major, minor, patch = kro.version()
    print(f"libkro {major}.{minor}.{patch} from {kro.library_path()}")
    try:
        with kro.connect(host, port) as ctl:
            print(f"connected to {ctl.setting(0)} firmware {ctl.setting(1)}")
            ctl.download_file(source.parent, source.name)
            ctl.compile(program)

            # Listen before the run starts, so that no output is missed; the output arrives
            # chunk by chunk as the task prints it, without any buffer to size.
            with ctl.follow(program, timeout=30) as task:
                ctl.run(program)
                for chunk in task:
                    sys.stdout.write(chunk.decode("utf-8", "replace"))
            if task.failed:
                code, text = task.error or ("?", b"")
                print(f"{program} failed: {code} {text.decode('utf-8', 'replace')}", file=sys.stderr)
                return 1

            print("VR(0), VR(1):", ctl.globals(0, 0, 2))
            for axis, (command, feedback) in enumerate(ctl.axes([0, 1])):
                print(f"axis {axis}: command {command:g}, feedback {feedback:g}")
            print("?VR(0) * 2 ->", ctl.command("?VR(0) * 2"))
    except kro.KroError as error:
        print(f"{error.function} failed: {error.text} (0x{error.code:08X})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
