"""The stop, at every moment of an operation, and what a shutdown does to
running operations."""

import gc
import logging
import os
import subprocess
import threading
import time

import pytest

import duradud
from conftest import Moving, Wire

# stop() hands the stop to the owner thread and waits for it to be taken.
STOP_RETURNS_S = 2.0


def _stands_where_the_instrument_says(mono):
    assert not mono.busy
    assert mono.position == mono.memory.position()
    assert mono.grating == mono.memory.grating()


def _timed_stop(mono):
    t0 = time.monotonic()
    said = mono.stop()
    assert time.monotonic() - t0 < STOP_RETURNS_S
    return said


def _when_busy(mono, timeout=10):
    ev = threading.Event()
    sid = mono.subscribe(lambda c: c.get("busy") and ev.set())
    return ev, sid


@pytest.mark.parametrize("moment", ["queued", "1 ms", "5 ms", "in the stream"])
def test_a_stop_at_each_moment_of_a_move(mono, moving, moment):
    mono.speed = 255
    target = 1250.0
    mv = moving(mono)
    st = mono.move_to(target, wait=False)
    if moment == "in the stream":
        mv.wait()
    elif moment != "queued":
        time.sleep(float(moment.split()[0]) / 1000)
    _timed_stop(mono)
    exc = st.exception(timeout=10)
    _stands_where_the_instrument_says(mono)
    # Stopped exactly when the drive stood short of its target.
    short = abs(st.value - target) > 0.01
    assert st.stopped == short and st.success == (not short)
    assert isinstance(exc, duradud.StoppedError) == short
    assert st.value == pytest.approx(mono.wavelength, abs=0.01)
    # The exchanges after the stop are in step: the next move reaches its target.
    mono.wavelength = 600
    assert mono.wavelength == pytest.approx(600, abs=0.01)
    _stands_where_the_instrument_says(mono)


def _run(call):
    out = {}

    def body():
        try:
            out["value"] = call()
        except BaseException as e:  # handed to the test
            out["error"] = e

    th = threading.Thread(target=body)
    th.start()
    return th, out


# The change only has to outlast a stop call: at this pace it takes about 0.8 s.
@pytest.mark.time_scale(0.02)
@pytest.mark.parametrize("stops", [1, 2])
def test_a_stop_during_a_grating_change(mono, caplog, stops):
    busy, sid = _when_busy(mono)
    th, out = _run(lambda: setattr(mono, "grating", 2))
    assert busy.wait(10)
    mono.unsubscribe(sid)
    with caplog.at_level(logging.WARNING, logger="duradud"):
        said = [_timed_stop(mono) for _ in range(stops)]
    th.join(30)
    assert said[0] == "refused" and said[1:] in ([], ["sent"]), said
    assert not th.is_alive()
    # The first stop is refused, and says so.
    refusals = [r for r in caplog.records if r.name == "duradud" and "refused" in r.getMessage()]
    assert len(refusals) == 1 and "cannot stop during a grating change" in refusals[0].getMessage()
    _stands_where_the_instrument_says(mono)
    if stops == 1:
        assert "error" not in out and mono.grating == 2
        assert mono.wavelength == pytest.approx(500, abs=0.01)  # the switch position of grating 2
    else:
        # A change cut short is no success, whatever grating the instrument names.
        assert isinstance(out["error"], duradud.StoppedError), out
        assert mono.wavelength != pytest.approx(500, abs=0.01)


@pytest.mark.parametrize("stops", [1, 2])
def test_a_stop_during_a_re_anchoring(mono, caplog, stops):
    mono.wavelength = 600
    busy, sid = _when_busy(mono)
    st = mono.home(wait=False)
    assert busy.wait(10)
    mono.unsubscribe(sid)
    with caplog.at_level(logging.WARNING, logger="duradud"):
        for _ in range(stops):
            _timed_stop(mono)
    exc = st.exception(timeout=30)
    assert any("refused" in r.getMessage() for r in caplog.records if r.name == "duradud")
    _stands_where_the_instrument_says(mono)
    # The instrument ends its re-anchoring whatever: back where it stood, a success.
    assert exc is None and st.success and mono.wavelength == pytest.approx(600, abs=0.01)


def test_a_stop_on_a_standing_drive_is_harmless(mono, caplog):
    with caplog.at_level(logging.DEBUG, logger="duradud"):
        _timed_stop(mono)
    assert not caplog.records
    mono.wavelength = 510
    assert mono.wavelength == pytest.approx(510, abs=0.01)


def _wavelength_of(position):
    """The wavelength of a drive position on grating 1, by a monochromator of its own."""
    with duradud.Monochromator(language="en", sim_time_scale=0) as m:
        return m.component.DblPosToWaveL(1, position)


def test_letting_the_monochromator_go_marks_its_move_stopped(sim_env):
    memory, _ = sim_env
    m = duradud.Monochromator(language="en")
    mv = Moving(m)
    st = m.move_to(1250, wait=False)
    mv.wait()
    mv.close()
    del m, mv
    gc.collect()
    assert isinstance(st.exception(timeout=10), duradud.StoppedError)
    assert st.stopped and not st.success and st.value < 1249
    # The instrument stands where the status says.
    assert _wavelength_of(memory.position()) == pytest.approx(st.value, abs=0.01)


def test_a_wait_cut_by_stop_delay_is_no_false_success(mono, moving):
    mv = moving(mono)
    st = mono.move_to(1250, wait=False)
    mv.wait()
    mono.component.StopDelay()
    exc = st.exception(timeout=10)
    # Either the drive went on to its target (and the read-back says so) or the outcome is an error.
    if exc is None:
        assert st.value == pytest.approx(1250, abs=0.01) and mono.wavelength == pytest.approx(1250, abs=0.01)
    else:
        assert not st.success


def test_a_stop_against_a_silent_instrument_returns_and_is_no_success(tmp_path, monkeypatch):
    program = os.environ.get("DURADUD_SIM")
    if not program:
        pytest.skip("DURADUD_SIM not set")
    link = str(tmp_path / "ttyDD")
    # The instrument answers nothing once the move's command came.
    sim = subprocess.Popen([program, "--state", str(tmp_path / "sim.state"), "--link", link, "--silent-after", "B"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        assert sim.stdout.readline().startswith("DEVICE ")
        wire = Wire(str(tmp_path / "trace.log"))
        monkeypatch.setenv("DURADUD_TRACE", wire.path)
        m = duradud.Monochromator(link, language="en")
        th, out = _run(lambda: m.move_to(1200))
        # The move's command on the wire; nothing will answer it.
        deadline = time.monotonic() + 10
        while not any(c.startswith("B") for c in wire.sent_commands()):
            assert time.monotonic() < deadline, "the move was never sent"
            time.sleep(0.01)
        _timed_stop(m)
        th.join(15)  # the stream's and the read-back's silences end it: about 4 s
        assert not th.is_alive()
        assert isinstance(out.get("error"), duradud.DuradudError), out
        t0 = time.monotonic()
        m.close()
        assert time.monotonic() - t0 < 5
    finally:
        sim.kill()
        sim.wait()
