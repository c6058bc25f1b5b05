"""Threads, signals and the end of the interpreter."""

import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import duradud
from conftest import SimMemory, Wire, child_env

PYTHON = sys.executable


def test_subscriber_may_call_back_into_the_module(mono):
    results = []
    done = threading.Event()
    state = {"busy": False}

    def on_change(changes):
        if "busy" not in changes:
            return
        was, state["busy"] = state["busy"], changes["busy"]
        if was and not changes["busy"] and not done.is_set():
            # Reads, a call on the owner thread and a blocking move, all from here.
            results.append((mono.wavelength, mono.grating, mono.info()["wavelength_nm"]))
            mono.move_to(540)
            results.append((mono.wavelength, mono.grating, mono.info()["wavelength_nm"]))
            done.set()

    sid = mono.subscribe(on_change)
    mono.move_to(800, wait=False)
    assert done.wait(60)
    mono.unsubscribe(sid)
    assert results[0][0] == pytest.approx(800, abs=0.02)
    assert results[0][2] == pytest.approx(800, abs=0.02)
    assert results[1][0] == pytest.approx(540, abs=0.02)
    assert results[1][1] == 1


def test_unsubscribe_stops_the_calls(mono):
    calls = []
    sid = mono.subscribe(calls.append)
    mono.wavelength = 800
    mono.unsubscribe(sid)
    n = len(calls)
    assert n >= 2 and calls[0]["connected"] is True
    assert any("wavelength" in c and "energy" in c and "wavenumber" in c for c in calls)
    mono.wavelength = 510
    assert len(calls) == n


def test_close_during_a_move(mono, moving):
    mv = moving(mono)
    st = mono.move_to(1200, wait=False)
    mv.wait()
    mono.close()
    assert st.done and st.stopped and not st.success
    assert isinstance(st.exception(), duradud.StoppedError)
    assert any(c.startswith("*") for c in mono.wire.sent_commands())
    assert not mono.connected
    # The drive stands where the status says, short of the target.
    position = mono.memory.position()
    with duradud.Monochromator(language="en", sim_time_scale=0) as other:
        assert other.component.DblPosToWaveL(1, position) == pytest.approx(st.value, abs=0.01)
    assert st.value < 1199
    with pytest.raises(duradud.NotConnectedError):
        mono.wavelength = 600


def _run_child(tmp_path, script, time_scale=None):
    env = child_env(tmp_path)
    if time_scale is not None:
        env["DURADUD_SIM_TIME_SCALE"] = time_scale
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.Popen([PYTHON, "-c", textwrap.dedent(script)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def _finish(child, before=lambda: None):
    """The child's output once it ended well (after before(), which may talk to it); killed if not."""
    try:
        before()
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, err
    return out, err


def _interrupt_after(child, first_line):
    """Ctrl-C to the child once it has printed first_line; its output once it ended well."""
    def interrupt():
        line = child.stdout.readline().strip()
        assert line == first_line, line
        child.send_signal(signal.SIGINT)
    return _finish(child, interrupt)


def test_ctrl_c_during_a_blocking_move_stops_the_drive(tmp_path):
    child = _run_child(tmp_path, """
        import sys, threading, duradud
        mono = duradud.Monochromator(language="en")
        started = threading.Event()
        busy = [False]
        def on_change(c):
            busy[0] = c.get("busy", busy[0])
            if busy[0] and "wavelength" in c and "speed" not in c and not started.is_set():
                started.set()
                print("MOVING", flush=True)
        mono.subscribe(on_change)
        try:
            mono.wavelength = 1200
            print("NOT INTERRUPTED", flush=True)
        except KeyboardInterrupt:
            print("INTERRUPTED %.2f %s %d" % (mono.wavelength, mono.busy, mono.position), flush=True)
        mono.close()
    """)
    out, err = _interrupt_after(child, "MOVING")
    words = out.split()
    assert words[0] == "INTERRUPTED", out + err
    wl, busy, pos = float(words[1]), words[2], int(words[3])
    assert 500 < wl < 1190 and busy == "False"
    assert any(c.startswith("*") for c in Wire(str(tmp_path / "child.trace")).sent_commands())
    assert SimMemory(str(tmp_path / "child.state")).position() == pos


def test_ctrl_c_during_a_grating_change_says_the_stop_was_refused(tmp_path):
    # The change only has to outlast the Ctrl-C: at this pace it takes about 0.8 s.
    child = _run_child(tmp_path, time_scale="0.02", script="""
        import logging, threading, duradud
        logging.basicConfig(format="LOG %(levelname)s %(message)s")
        mono = duradud.Monochromator(language="en")
        mono.subscribe(lambda c: c.get("busy") and print("BUSY", flush=True))
        try:
            mono.grating = 2
            print("NOT INTERRUPTED", flush=True)
        except KeyboardInterrupt:
            print("INTERRUPTED", mono.grating, mono.busy, flush=True)
        mono.close()
    """)
    out, err = _interrupt_after(child, "BUSY")
    # Refused, and said so; the change then ends and the interruption is raised.
    assert "LOG WARNING Ctrl-C: the drive cannot stop now" in err and "second Ctrl-C" in err, err
    assert out.split() == ["INTERRUPTED", "2", "False"], out + err


@pytest.mark.parametrize("moving_at_exit", [False, True])
def test_interpreter_exit_with_a_subscriber_attached(tmp_path, moving_at_exit):
    child = _run_child(tmp_path, """
        import threading, duradud
        mono = duradud.Monochromator(language="en")
        under_way = threading.Event()
        def on_change(c):
            # Calls back into the module while the interpreter ends.
            if mono.busy and "wavelength" in c and "speed" not in c:
                under_way.set()
            mono.info()
        mono.subscribe(on_change)
        if %s:
            mono.move_to(1200, wait=False)
            under_way.wait(30)
        print("LEAVING", flush=True)
    """ % moving_at_exit)
    out, err = _finish(child)
    assert out.strip() == "LEAVING"
    assert "Fatal" not in err and "Traceback" not in err, err
    if moving_at_exit:
        # The move was stopped on the way out, not left running.
        assert any(c.startswith("*") for c in Wire(str(tmp_path / "child.trace")).sent_commands())


def test_interpreter_exit_marks_a_running_move_stopped(tmp_path):
    child = _run_child(tmp_path, """
        import atexit, threading
        statuses = []
        def report():
            st = statuses[0]
            e = st.exception(timeout=10)
            print("END", st.done, st.success, st.stopped, type(e).__name__, flush=True)
        atexit.register(report)  # registered first, so it runs after the module's own shutdown
        import duradud
        mono = duradud.Monochromator(language="en")
        under_way = threading.Event()
        mono.subscribe(lambda c: mono.busy and "wavelength" in c and "speed" not in c and under_way.set())
        statuses.append(mono.move_to(1200, wait=False))
        under_way.wait(30)
    """)
    out, err = _finish(child)
    assert out.split() == ["END", "True", "False", "True", "StoppedError"], out + err


def test_subscribe_before_connect_hears_the_connection(sim_env):
    seen = []
    read_back = threading.Event()

    def on_change(changes):
        seen.append(changes)
        if changes.get("grating") == 1:
            read_back.set()

    m = duradud.Monochromator(connect=False)
    try:
        m.subscribe(on_change)
        m.connect()
        # The final state always arrives, the connection's read-back included.
        assert read_back.wait(30)
        assert any(c.get("connected") is True for c in seen)
    finally:
        m.close()
