"""The bluesky device, driven as a RunEngine drives it (see bluesky_harness)."""

import logging
import math
import threading

import pytest

import bluesky_harness as h
import duradud
from duradud.bluesky import MonochromatorDevice

TOL_NM = 0.02
HC = 1239.84198  # eV nm

# Stops and second sets must land while the drive turns: there the instrument
# keeps its real pace, so no move ends between two change callbacks.
real_pace = pytest.mark.time_scale(1.0)


@pytest.fixture
def dev(mono):
    d = MonochromatorDevice(name="mono", monochromator=mono)
    yield d
    d.close()


def stops_sent(mono):
    return sum(c.startswith("*") for c in mono.wire.sent_commands())


def test_device_and_children_meet_the_protocols(dev, mono):
    for proto in (h.Readable, h.Movable, h.Stoppable, h.Configurable, h.Locatable, h.HasHints,
                  h.Subscribable, h.Checkable, h.HasParent):
        assert isinstance(dev, proto), proto.__name__
    assert not isinstance(mono, h.Readable)  # the copies do tell things apart
    assert dev.name == "mono" and dev.parent is None and dev.hints == {"fields": ["mono"]}
    for child, name in ((dev.energy, "mono_energy"), (dev.wavenumber, "mono_wavenumber")):
        for proto in (h.Readable, h.Movable, h.Stoppable, h.Locatable, h.HasParent):
            assert isinstance(child, proto), (name, proto.__name__)
        assert child.name == name and child.parent is dev and child.hints == {"fields": [name]}
    st = dev.set(mono.wavelength)
    assert isinstance(st, h.Status)
    h.check_readings(dev.read(), dev.describe())
    h.check_readings(dev.energy.read(), dev.energy.describe())


def test_scan_in_nm_then_in_ev(dev, mono, caplog):
    caplog.set_level(logging.DEBUG, logger="duradud")
    RE = h.MiniRunEngine()
    nm_points = [500.0, 501.5, 503.0, 504.5]
    events = RE.scan([dev], dev, nm_points)
    assert [e["mono"] for e in events] == pytest.approx(nm_points, abs=TOL_NM)
    for e in events:
        assert e["mono_energy"] == pytest.approx(HC / e["mono"], rel=1e-6)
        assert e["mono_wavenumber"] == pytest.approx(1e7 / e["mono"], rel=1e-6)

    # The axis is the device's child: read once, through the device.
    ev_points = [2.470, 2.475, 2.480]
    events = RE.scan([dev], dev.energy, ev_points)
    assert set(events[0]) == {"mono", "mono_energy", "mono_wavenumber"}
    assert [e["mono_energy"] for e in events] == pytest.approx(ev_points, abs=1e-4)
    assert mono.energy == pytest.approx(ev_points[-1], abs=1e-4)

    # A child alone has its own key.
    events = RE.scan([], dev.wavenumber, [20000.0, 19950.0])
    assert list(events[0]) == ["mono_wavenumber"]
    assert events[-1]["mono_wavenumber"] == pytest.approx(19950.0, abs=0.5)

    # Each run ended with stop(success=True) on a standing drive: not a trace of it.
    assert [d["exit_status"] for kind, d in RE.docs if kind == "stop"] == ["success"] * 3
    assert stops_sent(mono) == 0
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]


@real_pace
@pytest.mark.parametrize("who", ["stop(success=False)", "stop(success=True)", "the monochromator's stop"])
def test_a_stop_mid_move(dev, mono, moving, who):
    start = mono.wavelength
    target = start + 300
    mv = moving(mono)
    st = dev.set(target)
    mv.wait()
    if who == "stop(success=False)":
        dev.stop(success=False)
    elif who == "stop(success=True)":
        dev.energy.stop()  # a child stops the same drive
    else:
        mono.stop()
    RE = h.MiniRunEngine()
    if who == "stop(success=True)":
        RE.wait(st)  # finished where it stood
        assert st.success and st.exception() is None
    else:
        with pytest.raises(h.FailedStatus) as failed:
            RE.wait(st)
        assert not st.success and isinstance(st.exception(), duradud.StoppedError)
        assert failed.value.args[0] is st.exception()
    assert st.done and start < st.value < target
    # The drive stands where the status says, and the instrument agrees.
    assert not mono.busy
    assert st.value == pytest.approx(mono.wavelength, abs=TOL_NM)
    assert mono.position == mono.memory.position()
    assert dev.locate() == {"setpoint": target, "readback": mono.wavelength}
    assert stops_sent(mono) == 1


def test_a_stop_on_a_standing_drive_does_nothing(dev, mono, caplog):
    caplog.set_level(logging.DEBUG, logger="duradud")
    before = len(mono.wire.sent())
    for axis in (dev, dev.energy, dev.wavenumber):
        axis.stop()
        axis.stop(success=False)
    assert len(mono.wire.sent()) == before
    assert caplog.records == []


def _beyond(hi):
    return hi + 0.5


@pytest.mark.parametrize(
    "axis, value",
    [
        ("mono", _beyond),
        ("mono", lambda hi: -_beyond(hi)),
        ("mono", math.nan),
        ("mono", math.inf),
        ("mono_energy", 0.0),
        ("mono_energy", -2.0),
        ("mono_energy", lambda hi: HC / _beyond(hi)),
        ("mono_wavenumber", 0),
        ("mono_wavenumber", lambda hi: 1e7 / _beyond(hi)),
    ],
)
def test_an_out_of_range_set_fails_and_sends_nothing(dev, mono, axis, value):
    ax = {"mono": dev, "mono_energy": dev.energy, "mono_wavenumber": dev.wavenumber}[axis]
    hi = mono.limits[1]
    if callable(value):
        value = value(hi)
    setpoint = ax.locate()["setpoint"]
    before = len(mono.wire.sent())
    with pytest.raises(duradud.OutOfRangeError, match=axis):
        ax.check_value(value)
    with pytest.raises(duradud.OutOfRangeError, match=axis):
        ax.set(value)
    assert len(mono.wire.sent()) == before and not mono.busy
    assert ax.locate()["setpoint"] == setpoint
    # The edge itself is a target.
    dev.check_value(hi)
    dev.check_value(-hi)


def test_values_that_are_no_numbers_are_refused(dev, mono):
    before = len(mono.wire.sent())
    for v in ("500", None, True):
        with pytest.raises(TypeError):
            dev.set(v)
    assert len(mono.wire.sent()) == before


def test_descriptor_with_configuration(dev, mono):
    RE = h.MiniRunEngine()
    RE.scan([dev], dev, [mono.wavelength + 1])
    d = RE.descriptors()[0]
    keys = d["data_keys"]
    assert {k: keys[k]["units"] for k in keys} == {"mono": "nm", "mono_energy": "eV", "mono_wavenumber": "1/cm"}
    assert all(isinstance(keys[k]["precision"], int) for k in keys)
    lo, hi = mono.limits
    assert keys["mono"]["limits"]["control"] == {"low": lo, "high": hi}
    assert keys["mono_energy"]["limits"]["control"]["low"] == pytest.approx(HC / hi)
    assert d["hints"] == {"mono": {"fields": ["mono"]}}
    assert d["configuration"]["mono"]["data"] == {
        "mono_grating": 1,
        "mono_grating_lines_per_mm": 1200,
        "mono_grating_blaze": 750.0,
        "mono_speed": 200,
        "mono_exit_port": 0,
        "mono_filter_wheel": "in use",
        "mono_serial_number": "501001",
        "mono_model": "750",
    }
    assert d["configuration"]["mono"]["data_keys"]["mono_grating_blaze"]["units"] == "nm"

    # The next run records the settings as they are then, also through a child.
    # (A grating change or an exit switch takes half a minute on the simulated drive.)
    mono.speed = 255
    mono.filter_wheel = False
    RE.scan([], dev.energy, [mono.energy * 1.001])
    d = RE.descriptors()[1]
    conf = d["configuration"]["mono_energy"]["data"]
    assert (conf["mono_speed"], conf["mono_filter_wheel"]) == (255, "out of use")
    assert d["data_keys"]["mono_energy"]["limits"]["control"]["low"] == pytest.approx(HC / mono.limits[1])


def test_locate_and_subscriptions(dev, mono):
    start = mono.wavelength
    assert dev.locate() == {"setpoint": start, "readback": start}
    got = []
    arrived = threading.Event()

    def on_reading(readings):
        got.append(readings)
        if abs(readings["mono"]["value"] - 510) < TOL_NM:
            arrived.set()

    dev.subscribe(on_reading)
    RE = h.MiniRunEngine()
    RE.wait(dev.set(510))
    assert arrived.wait(10)
    assert got[0]["mono"]["value"] == pytest.approx(start)  # the value it had, at once
    for readings in got:
        h.check_readings(readings, dev.describe())
    loc = dev.locate()
    assert loc["setpoint"] == 510 and loc["readback"] == pytest.approx(510, abs=TOL_NM)
    assert dev.energy.locate()["setpoint"] == pytest.approx(HC / 510)

    dev.clear_sub(on_reading)
    seen = len(got)
    RE.wait(dev.set(512))
    assert len(got) == seen


def test_a_move_to_where_the_drive_stands_is_done_at_once(dev, mono):
    before = len(mono.wire.sent())
    called_on = []
    st = dev.set(mono.wavelength)
    st.add_callback(lambda s: called_on.append(threading.current_thread()))
    assert st.done and st.success and called_on == [threading.current_thread()]
    st = dev.energy.set(dev.energy.position)
    assert st.done and st.success and st.value == pytest.approx(mono.energy)
    assert len(mono.wire.sent()) == before


@real_pace
def test_a_running_move_waits_and_refuses_a_second(dev, mono, moving):
    start = mono.wavelength
    mv = moving(mono)
    st = dev.set(start + 300)
    with pytest.raises(duradud.BusyError):  # at once: the device's own move runs
        dev.energy.set(2.0)
    with pytest.raises(TimeoutError):
        st.exception(timeout=0.01)
    mv.wait()
    dev.stop()
    assert st.exception(timeout=None) is None and st.success and start < st.value < start + 300
    assert dev.locate()["setpoint"] == start + 300
    # A move someone else started is refused too.
    mv = moving(mono)
    mono.move_to(start, wait=False)
    mv.wait()
    with pytest.raises(duradud.BusyError):
        dev.set(start + 10)
    assert dev.locate()["setpoint"] == start + 300
    mono.stop()


def test_a_device_of_its_own_closes_its_monochromator(sim_env, mono):
    with pytest.raises(ValueError):
        MonochromatorDevice(name="x", port="/dev/null", monochromator=mono)
    MonochromatorDevice(name="x", monochromator=mono).close()
    assert mono.connected  # a wrapped monochromator stays open
    mono.close()
    with MonochromatorDevice(name="own") as d:
        assert d.monochromator.connected and d.read()["own"]["value"] == pytest.approx(500, abs=TOL_NM)
    with pytest.raises(duradud.NotConnectedError):
        d.read()
    d.stop()  # what a RunEngine still calls at the end of the run: harmless
