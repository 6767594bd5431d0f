"""The pythonic face against kro-sim: values come back as Python values, buffers size
themselves, task output streams through the event handler."""

import hashlib
import logging
import math
import os
import threading
import time

import pytest

import kro
from conftest import EXAMPLES, send_program


def test_the_with_block_connects_and_disconnects(simulator):
    with kro.connect("127.0.0.1", simulator) as ctl:
        assert ctl.state == kro.STATE_CONNECTED
        assert ctl.is_alive()
        with pytest.raises(kro.LinkError) as raised:
            ctl.connect("127.0.0.1", simulator)
        assert raised.value.code == kro.E_ALREADY_CONNECTED
    assert ctl.state == kro.STATE_NOT_CONNECTED
    assert not ctl.is_alive()


def test_settings_read_as_text_and_as_a_dict(ctl, capacity):
    assert ctl.settings([0, 1, 2]) == {0: "KRO-SIM", 1: "1.0.0", 2: "SIM-000001"}
    assert int(ctl.setting(kro.ITEM_DATA1_PORT)) > 0


def test_a_long_setting_with_any_byte_comes_back_whole(ctl, capacity):
    value = bytes(range(1, 256)).replace(b"|", b"") * 4  # 1016 bytes, no NUL, no "|"
    ctl.set_setting(200, value)
    assert ctl.setting_bytes(200) == value
    # As text it decodes losslessly.
    assert ctl.setting(200).encode("utf-8", "surrogateescape") == value


def test_the_last_error_text_is_read_once_even_when_the_buffer_grows(ctl, tmp_path, capacity):
    send_program(ctl, tmp_path, "broken.bas", "PRINT 1\nIF 1 PRINT 2\n")
    with ctl.events(timeout=10) as events:
        with pytest.raises(kro.KroError) as raised:
            ctl.compile("broken")
        assert raised.value.code == 0xA0000005
        # The error's text travels on the other channel; the library has it once its event comes.
        while events.get().kind != kro.EVENT_LAST_ERROR:
            pass
    code, text = ctl.last_error()
    assert code.upper().endswith("A0000005")
    assert "line 2" in text
    assert ctl.setting(kro.ITEM_LAST_ERROR_TEXT) == ""


@pytest.mark.parametrize("data", [b"", b"x", bytes(range(256)) * 20], ids=["empty", "one-byte", "5120-any-bytes"])
def test_motion_blocks_round_trip_as_bytes(ctl, capacity, data):
    ctl.set_motion_block(3, 7, data)
    assert ctl.motion_block(3, 7) == data


def test_a_missing_motion_block_is_the_controller_s_code(ctl):
    with pytest.raises(kro.KroError) as raised:
        ctl.motion_block(99, 99)
    assert raised.value.code == 0xA0000003


def test_global_variables_round_trip_exactly(ctl):
    doubles = [0.1, -1e300, 5e-324, 123456789.123456789, math.inf]
    ctl.set_globals(0, 20, doubles)
    assert ctl.globals(0, 20, len(doubles)) == doubles
    ctl.set_globals(2, 5, [0, 1, 127, 128, 255])
    assert ctl.globals(2, 5, 5) == bytes([0, 1, 127, 128, 255])
    ctl.set_globals(3, 0, [-128, -1])
    assert ctl.globals(3, 0, 2) == bytes([0x80, 0xFF])
    # A free command sees the same variables.
    assert float(ctl.command("?VR(20) * 10")) == pytest.approx(1.0)


def test_free_commands_answer_text_of_any_length(ctl, capacity):
    assert ctl.command("VERSION") == "1.0.0"
    assert ctl.command("VR(1) = 3") == ""
    with pytest.raises(kro.KroError) as raised:
        ctl.command("NOSUCHWORD")
    assert raised.value.code == 0xA0000001


def test_threads_retrying_at_once_each_get_their_own_answer(ctl, capacity):
    # Each retry must find the reply held for its own thread, not another thread's.
    wrong = []

    def ask(base):
        for i in range(base, base + 25):
            answer = ctl.command(f"?{i} * 1000003")
            if answer != str(i * 1000003):
                wrong.append((i, answer))

    threads = [threading.Thread(target=ask, args=(n * 100,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []


def test_axes_read_as_pairs_of_floats(ctl):
    ctl.reset_motion()
    ctl.command("MOVEABS 1, 0.25")
    deadline = time.monotonic() + 5
    while ctl.command("?IDLE(1)") != "1" and time.monotonic() < deadline:
        time.sleep(0.01)
    positions = ctl.axes([0, 1])
    assert positions[0] == (0.0, 0.0)
    assert positions[1] == (0.25, 0.25)
    with pytest.raises(kro.KroError) as raised:
        ctl.axes([999])
    assert raised.value.code == 0xA0000002


def test_variables_give_a_status_per_descriptor_and_the_data(ctl, capacity):
    ctl.set_globals(0, 12, [42.5])
    statuses, data = ctl.variables([b"VR(12)", "nosuch:var", b"VR(12) * 2"])
    assert statuses == [0, 0xA0000003, 0]
    assert data.split(b";") == [b"42.5", b"", b"85"]


def test_a_program_s_output_streams_until_the_task_ends(ctl, capacity):
    ctl.download_file(EXAMPLES, "demo.bas")
    ctl.compile("demo")
    with ctl.follow("demo", timeout=10) as task:
        ctl.run("demo")
        chunks = list(task)
    output = b"".join(chunks)
    assert output.startswith(b"demo: step 1, total 1")
    assert output.rstrip().endswith(b"demo: done")
    assert task.state == kro.TASK_ENDED and not task.failed and task.error is None
    assert ctl.task_state("demo") == kro.TASK_ENDED
    # The library gathered the same output for polling; the read takes it away.
    assert ctl.task_messages("demo") == output
    assert ctl.task_messages("demo") == b""
    assert ctl.globals(0, 0, 2) == [15.0, 40.0]


def test_output_arrives_while_the_task_still_runs(ctl, tmp_path):
    send_program(ctl, tmp_path, "slow.bas", 'PRINT "first"\nWAIT 300\nPRINT "second"\n')
    ctl.compile("slow")
    with ctl.follow("slow", timeout=10) as task:
        ctl.run("slow")
        chunks = iter(task)
        assert next(chunks) == b"first\n"
        assert ctl.task_state("slow") == kro.TASK_RUNNING
        assert b"".join(chunks) == b"second\n"
    assert task.state == kro.TASK_ENDED


def test_a_runtime_error_ends_the_followed_task_as_failed(ctl, tmp_path):
    send_program(ctl, tmp_path, "crash.bas", 'PRINT "before"\nx = 1 / 0\nPRINT "after"\n')
    ctl.compile("crash")
    with ctl.follow("crash", timeout=10) as task:
        ctl.run("crash")
        output = task.read()
    assert output == b"before\n"
    assert task.failed
    code, text = task.error
    assert code.upper().endswith("A0000008") and b"line 2" in text


def test_events_stream_everything_and_time_out_when_nothing_comes(ctl, tmp_path):
    send_program(ctl, tmp_path, "quick.bas", "PRINT 1\n")
    ctl.compile("quick")
    with ctl.events(timeout=10) as events:
        ctl.run("quick")
        seen = []
        for event in events:
            seen.append(event)
            # The controller reports idle once the task has ended: then all is quiet.
            if (kro.EVENT_TASK_STATE, b"3") in [(e.kind, e.text) for e in seen] and \
                    event[:2] == (kro.EVENT_CONTROLLER_STATUS, b"") and event.text == b"IDLE":
                break
        with pytest.raises(TimeoutError):
            events.get(timeout=0.05)
    kinds = {(e.kind, e.name) for e in seen}
    assert (kro.EVENT_TASK_MESSAGE, b"quick") in kinds
    assert (kro.EVENT_CONTROLLER_STATUS, b"") in kinds


def test_the_debugger_reports_lines_and_local_variables(ctl, tmp_path, capacity):
    source = "a = 1\nlongname_" + "x" * 300 + " = 2\nb = a + 1\nPRINT b\n"
    send_program(ctl, tmp_path, "dbg.bas", source)
    ctl.compile("dbg")
    ctl.set_breakpoint("dbg", 3)
    ctl.debug_init("dbg")
    try:
        assert ctl.debug_run("dbg") == 3
        listing = ctl.local_vars("dbg")
        assert "a=1" in listing and ("longname_" + "x" * 300 + "=2") in listing
        assert ctl.debug_step("dbg") == 4
        ctl.clear_breakpoint("dbg", 3)
        ctl.delete_breakpoints("dbg")
    finally:
        ctl.debug_quit("dbg")


def test_files_and_program_names(ctl, tmp_path, capacity):
    content = bytes(range(256)) * 3
    (tmp_path / "blob.bin").write_bytes(content)
    ctl.download_file(tmp_path, "blob.bin")
    assert ctl.file_size("blob.bin") == len(content)
    assert ctl.file_digest("blob.bin") == hashlib.md5(content).hexdigest()
    back = tmp_path / "back"
    back.mkdir()
    ctl.upload_file(back, "blob.bin")
    assert (back / "blob.bin").read_bytes() == content
    ctl.download_file(EXAMPLES, "demo.bas")
    assert "demo" in ctl.program_names()


def test_a_project_made_on_the_pc_travels_both_ways(ctl, tmp_path):
    ctl.new_project(tmp_path, "proj")
    project = tmp_path / "proj"
    ctl.download_project(tmp_path, "proj")  # loads the program list the program commands use
    ctl.new_program(project, "Main.bas")
    ctl.copy_program(project, "Main.bas", "Copy.bas")
    ctl.rename_program(project, "Copy.bas", "Other.bas")
    ctl.set_program_type(project, "Other.bas", 2)
    ctl.delete_program(project, "Main.bas")
    back = tmp_path / "back"
    back.mkdir()
    ctl.upload_project(back, "proj")
    listed = (back / "proj" / "proj.kroprj").read_text()
    assert "Other.bas" in listed and "Main.bas" not in listed


def test_encryption_works_without_a_controller(tmp_path):
    kro.Controller().new_project(tmp_path, "src")  # in state 0, on the PC alone
    (tmp_path / "src" / "A.bas").write_text("PRINT 1\n")
    (tmp_path / "src" / "B.bas").write_text("PRINT 2\n")
    digest = kro.encrypt_file(tmp_path / "src" / "A.bas", tmp_path / "one" / "A.enc", "secret key")
    assert len(digest) == 8 and int(digest, 16) >= 0
    assert (tmp_path / "one" / "A.enc").stat().st_size > 0
    kro.encrypt_project(tmp_path / "src", tmp_path / "enc", "secret key", programs=["B.bas"])
    assert sorted(os.listdir(tmp_path / "enc")) == ["A.bas", "B.enc", "enc.kroprj"]
    with pytest.raises(kro.KroError) as raised:
        kro.encrypt_file(tmp_path / "src" / "A.bas", tmp_path / "x.enc", "abc")
    assert raised.value.code == kro.E_INVALID_ARGUMENT


def test_the_lock_follows_the_controller_s_verdict(ctl):
    ctl.lock("p4ssword")
    try:
        with pytest.raises(kro.KroError) as raised:
            ctl.set_breakpoint("demo", 1)
        assert raised.value.code == kro.E_LOCKED
        with pytest.raises(kro.KroError) as raised:
            ctl.unlock("wrong")
        assert raised.value.code == 0xA000000A
    finally:
        ctl.unlock("p4ssword")
    assert ctl.setting(kro.ITEM_LOCK_STATE) == "0"


def test_diagnostic_lines_reach_python_logging(ctl, tmp_path, caplog):
    send_program(ctl, tmp_path, "say.bas", 'PRINT "hello"\n')
    ctl.compile("say")
    caplog.set_level(logging.DEBUG, logger="kro")
    kro.log_diagnostics()
    try:
        with ctl.follow("say", timeout=10) as task:
            ctl.run("say")
            task.read()
        ctl.task_messages("say")
    finally:
        kro.silence_diagnostics()
    lines = [r.getMessage() for r in caplog.records if r.name == "kro"]
    assert any(line.startswith("Read_Return_Info") for line in lines), lines
    assert any("hello" in line for line in lines), lines
