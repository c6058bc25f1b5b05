"""Moves through the Python module against the built-in simulated instrument."""

import threading
import time

import pytest

import duradud

# The drive resolves about 0.005 nm per step; read-backs are shown to 0.01 nm.
TOL_NM = 0.02


@pytest.mark.parametrize(
    "attr, value, nm",
    [
        ("wavelength", 530.0, 530.0),
        ("energy", 2.5, 1239.84198 / 2.5),
        ("wavenumber", 18000.0, 1e7 / 18000.0),
    ],
)
def test_move_in_each_unit(mono, attr, value, nm):
    setattr(mono, attr, value)
    assert not mono.busy
    assert mono.wavelength == pytest.approx(nm, abs=TOL_NM)
    assert getattr(mono, attr) == pytest.approx(value, rel=1e-4)
    # The component and the instrument agree on where the drive stands.
    assert mono.position == mono.memory.position()


def test_move_to_returns_a_finished_status_and_units_agree(mono):
    st = mono.move_to(2.4, "eV")
    assert st.done and st.success and not st.stopped and st.exception() is None
    assert st.value == pytest.approx(1239.84198 / 2.4, abs=TOL_NM)
    assert mono.energy == pytest.approx(2.4, rel=1e-4)
    assert mono.wavenumber == pytest.approx(1e7 / mono.wavelength)
    assert duradud.to_nm(20000, "cm-1") == pytest.approx(500.0)
    assert duradud.from_nm(500, "eV") == pytest.approx(2.47968396)


@pytest.mark.parametrize("value, unit", [(0, "eV"), (-3, "eV"), (0, "cm-1"), (-1, "cm-1"), (500, "furlong")])
def test_values_without_a_wavelength_are_refused(mono, value, unit):
    before = len(mono.wire.sent())
    with pytest.raises(ValueError):
        mono.move_to(value, unit)
    assert len(mono.wire.sent()) == before


@pytest.mark.time_scale(0.01)  # the move to the edge is only there to arrive
def test_out_of_range_is_refused_before_anything_is_sent(mono):
    lo, hi = mono.limits
    assert lo == -hi and 1000 < hi < 1500
    g = mono.gratings[mono.grating - 1]
    assert g.installed and g.range == (lo, hi)
    before = len(mono.wire.sent())
    for target in (hi + 0.01, -hi - 0.01, float("inf"), float("nan")):
        with pytest.raises(duradud.OutOfRangeError):
            mono.move_to(target, wait=False)
        with pytest.raises(ValueError):  # also a ValueError, as Python code expects
            mono.wavelength = target
        # The compiled side refuses it on its own too.
        p = mono._live_core().move(target)
        p.wait(10, False)
        assert p.result()[2][0] == "out_of_range", target
    assert len(mono.wire.sent()) == before
    # The edge itself is reached.
    mono.speed = 255
    st = mono.move_to(hi)
    assert st.success and st.value == pytest.approx(hi, abs=0.01)


@pytest.mark.parametrize("assign, error", [
    (lambda m: setattr(m, "wavelength", True), TypeError),
    (lambda m: setattr(m, "wavelength", "600"), TypeError),
    (lambda m: m.move_to(False, "eV"), TypeError),
    (lambda m: setattr(m, "grating", 1.7), TypeError),
    (lambda m: setattr(m, "grating", True), TypeError),
    (lambda m: setattr(m, "speed", 2.9), TypeError),
    (lambda m: setattr(m, "exit_port", 1.0), TypeError),
    (lambda m: setattr(m, "filter_wheel", "no"), TypeError),
    (lambda m: setattr(m, "filter_wheel", 0), TypeError),
    (lambda m: m.move_to(600, timeout="1"), TypeError),
    (lambda m: m.scan(500, 510, True), TypeError),
])
def test_no_silent_coercion(mono, assign, error):
    before = len(mono.wire.sent())
    with pytest.raises(error):
        assign(mono)
    assert len(mono.wire.sent()) == before
    assert mono.grating == 1 and mono.wavelength == pytest.approx(500, abs=0.01)


def test_an_empty_port_name_is_refused(sim_env):
    with pytest.raises(ValueError):
        duradud.Monochromator("")
    with pytest.raises(ValueError):
        duradud.Monochromator(sim_time_scale=-1)


def test_status_callbacks_before_and_after_the_end(mono):
    seen = []
    ended = threading.Event()
    st = mono.move_to(560, wait=False)
    assert not st.done or st.success
    name = []
    st.add_callback(lambda s: name.append(threading.current_thread().name))

    def first(s):
        seen.append(("first", s.success, threading.current_thread() is threading.main_thread()))
        ended.set()

    st.add_callback(first)
    assert ended.wait(30)
    st.wait(timeout=30)
    st.add_callback(lambda s: seen.append(("late", s.success, True)))
    assert seen[0][:2] == ("first", True)
    assert seen[1] == ("late", True, True)
    assert name == ["duradud-status"]
    assert st.value == pytest.approx(560, abs=TOL_NM)


def test_wait_times_out_while_the_move_goes_on(mono):
    st = mono.move_to(1250, wait=False)
    with pytest.raises(TimeoutError):
        st.wait(timeout=0.05)
    with pytest.raises(TimeoutError):
        st.exception(timeout=0.01)
    st.wait(timeout=60)
    assert st.success and st.exception() is None and mono.wavelength == pytest.approx(1250, abs=TOL_NM)


def test_a_move_timeout_stops_the_drive_and_keeps_the_status(mono):
    with pytest.raises(TimeoutError) as e:
        mono.move_to(1250, timeout=0.1)
    st = e.value.status
    assert st.done and st.stopped and not st.success
    assert isinstance(st.exception(), duradud.StoppedError)
    assert 500 < st.value < 1249 and st.value == mono.wavelength
    assert not mono.busy and mono.position == mono.memory.position()
    assert any(c.startswith("*") for c in mono.wire.sent_commands())


def test_stop_from_another_thread_mid_move(mono, moving):
    mono.speed = 255
    # Several rounds both ways: a stop must leave the exchanges after it in step.
    for target in (1200, 300, 1200, 300):
        mv = moving(mono)
        stopper = threading.Thread(target=lambda: (mv.wait(), mono.stop()))
        stopper.start()
        start = mono.wavelength
        with pytest.raises(duradud.StoppedError) as e:
            mono.move_to(target)  # blocks until the stop ends it
        stopper.join()
        mv.close()
        st = e.value.status
        assert st.done and st.stopped and not st.success and st.exception() is e.value
        with pytest.raises(duradud.StoppedError):
            st.wait()
        assert min(start, target) < mono.wavelength < max(start, target)
        assert mono.grating == 1 and not mono.busy
        # Where the component believes the drive stands is where it stands.
        assert mono.position == mono.memory.position()
    assert sum(c.startswith("*") for c in mono.wire.sent_commands()) == 4
    # And it moves on from there.
    mono.wavelength = 600
    assert mono.wavelength == pytest.approx(600, abs=TOL_NM)
    assert mono.position == mono.memory.position()


def test_a_stop_right_after_the_move_was_asked_for_is_not_lost(mono):
    # However the stop meets the move (queued, just started), the drive stands
    # short of its target and the status says stopped.
    for target in (1250, 300, 1250):
        start = mono.wavelength
        st = mono.move_to(target, wait=False)
        mono.stop()
        assert st.exception(timeout=5) is not None
        assert st.stopped and not st.success
        assert abs(mono.wavelength - target) > 100 and not mono.busy
        assert mono.position == mono.memory.position()
        if mono.wavelength == pytest.approx(start, abs=0.01):
            # Cancelled before it started: nothing was sent for it.
            assert not any(c.startswith("B") for c in mono.wire.sent_commands()[-3:])


def test_leaving_the_block_right_after_a_move_does_not_wait_for_it(sim_env):
    memory, _ = sim_env
    t0 = time.monotonic()
    with duradud.Monochromator(language="en", sim_time_scale=1.0) as m:
        st = m.move_to(1250, wait=False)
    assert time.monotonic() - t0 < 3  # the move itself takes 10 s at this pace
    assert st.done and st.stopped and not st.success
    assert st.value is None or st.value < 1200


def test_scan_yields_each_stop(mono):
    got = list(mono.scan(500, 530, 10))
    assert got == pytest.approx([500, 510, 520, 530], abs=TOL_NM)
    with pytest.raises(ValueError):
        mono.scan(500, 400, 10)


def test_every_scan_point_and_busy_are_checked_before_anything_moves(mono, moving):
    hi = mono.limits[1]
    before = len(mono.wire.sent())
    with pytest.raises(duradud.OutOfRangeError):
        mono.scan(hi - 20, hi + 20, 10)
    assert len(mono.wire.sent()) == before
    mv = moving(mono)
    st = mono.move_to(1200, wait=False)
    mv.wait()
    for call in (lambda: mono.move_to(600, wait=False), lambda: mono.home(wait=False),
                 lambda: mono.scan(500, 520, 10)):
        with pytest.raises(duradud.BusyError):
            call()
    mono.stop()
    assert isinstance(st.exception(timeout=10), duradud.StoppedError) and st.stopped


def test_a_stop_ends_blocking_calls_and_scans_with_stopped_error(mono, moving):
    mono.speed = 255
    for call in (lambda: setattr(mono, "wavelength", 1200), lambda: list(mono.scan(1100, 300, -400))):
        mv = moving(mono)
        stopper = threading.Thread(target=lambda: (mv.wait(), mono.stop()))
        stopper.start()
        with pytest.raises(duradud.StoppedError):
            call()
        stopper.join()
        mv.close()
        assert not mono.busy and mono.position == mono.memory.position()


@pytest.mark.time_scale(0.01)
def test_grating_speed_filter_exit_and_home(mono):
    mono.speed = 255
    assert mono.speed == 255
    mono.grating = 2
    assert mono.grating == 2
    assert mono.limits[1] > 2000  # the coarser grating reaches further
    mono.exit_port = 1
    assert mono.exit_port == 1
    mono.exit_port = 0
    mono.filter_wheel = False
    assert mono.filter_wheel is False
    mono.filter_wheel = True
    assert mono.filter_wheel is True
    mono.home()
    assert not mono.busy
    info = mono.info()
    assert info["grating"] == 2 and info["speed"] == 255 and info["serial"] == "501001"
    assert info["wavelength_nm"] == pytest.approx(mono.wavelength)
    assert [g.lines_per_mm for g in mono.gratings] == [1200, 600, 300]
    with pytest.raises(duradud.OutOfRangeError):
        mono.speed = 256
    with pytest.raises(duradud.OutOfRangeError):
        mono.grating = 4
