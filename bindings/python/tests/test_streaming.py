"""Events and task output as they arrive: through a callback, and as asyncio iterators."""

import asyncio
import threading

import pytest

import kro
from conftest import send_program


def test_a_callback_receives_each_event_until_it_is_removed(ctl, tmp_path):
    send_program(ctl, tmp_path, "tick.bas", 'PRINT "a"\nPRINT "b"\n')
    ctl.compile("tick")
    seen = []
    ended = threading.Event()

    def on_event(event):
        seen.append(event)
        if event.kind == kro.EVENT_TASK_STATE and event.text == b"3":
            ended.set()

    with ctl.subscribe(on_event):
        ctl.run("tick")
        assert ended.wait(10)
    output = b"".join(e.text for e in seen if e.kind == kro.EVENT_TASK_MESSAGE and e.name == b"tick")
    assert output == b"a\nb\n"
    # Once removed, the callback is called no more: a later run reaches a stream, not it.
    count = len(seen)
    with ctl.follow("tick", timeout=10) as task:
        ctl.run("tick")
        assert task.read() == b"a\nb\n"
    assert len(seen) == count


def test_a_failing_callback_does_not_stop_the_others(ctl, tmp_path, caplog):
    send_program(ctl, tmp_path, "one.bas", 'PRINT "x"\n')
    ctl.compile("one")

    def broken(event):
        raise RuntimeError("broken callback")

    with ctl.subscribe(broken), ctl.follow("one", timeout=10) as task:
        ctl.run("one")
        assert task.read() == b"x\n"
    assert any("broken callback" in r.getMessage() or (r.exc_info and "broken callback" in str(r.exc_info[1]))
               for r in caplog.records if r.name == "kro")


def test_async_forms_stream_output_and_events(ctl, tmp_path):
    send_program(ctl, tmp_path, "slow.bas", 'PRINT "first"\nWAIT 200\nPRINT "second"\n')
    ctl.compile("slow")

    async def main():
        chunks = []
        async with ctl.afollow("slow", timeout=10) as task, ctl.aevents(timeout=10) as events:
            ctl.run("slow")
            async for chunk in task:
                chunks.append(chunk)
                if len(chunks) == 1:
                    # Still running while its first output is in hand.
                    assert ctl.task_state("slow") == kro.TASK_RUNNING
            kinds = set()
            while kro.EVENT_TASK_STATE not in kinds or kro.EVENT_TASK_MESSAGE not in kinds:
                kinds.add((await events.get()).kind)
        return chunks, task.state

    chunks, state = asyncio.run(main())
    assert chunks == [b"first\n", b"second\n"]
    assert state == kro.TASK_ENDED


def test_an_async_wait_times_out_when_nothing_comes(ctl):
    async def main():
        async with ctl.aevents(timeout=0.05) as events:
            with pytest.raises(TimeoutError):
                # The connect's own reports may still be on their way; then the quiet.
                while True:
                    await events.get()
        assert await events.get() is None

    asyncio.run(main())
