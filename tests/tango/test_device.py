"""DuraDudMonochromator through a Tango client in another process."""

import os

import pytest
import tango
from tango import AttrQuality, DevState

from conftest import Events, Server, Sim, settled, wait_ready

FAST = ("--no-pacing", "--time-scale", "0.02")  # motion 50 times quicker, bytes without 9600-baud pacing


def refused(reason, fn, *args):
    """Runs fn and returns the text of the DevFailed it must raise with this reason."""
    with pytest.raises(tango.DevFailed) as info:
        fn(*args)
    err = info.value.args[0]
    assert err.reason == reason, f"{err.reason}: {err.desc}"
    return err.desc


def write(proxy, name, value):
    proxy.write_attribute(name, value)


def limits(proxy, name):
    """(min, max) of a writable attribute; None for an open end."""
    cfg = proxy.get_attribute_config(name)

    def number(text):
        return None if text == "Not specified" else float(text)

    return number(cfg.min_value), number(cfg.max_value)


def test_builtin_simulated_instrument(server_on):
    dev = server_on().proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()
    assert dev.Simulated is True
    assert dev.Model and dev.SerialNumber
    start = dev.Wavelength
    write(dev, "Wavelength", start + 5)
    settled(ev, dev)
    assert dev.Wavelength == pytest.approx(start + 5, abs=0.05)


def test_attributes_read_and_write(folder, server_on):
    sim = Sim(folder, *FAST)
    try:
        dev = server_on(sim).proxy()
        ev = Events(dev, "State")
        assert wait_ready(ev) == DevState.ON, dev.status()

        assert dev.Simulated is False
        table = dev.Gratings
        assert table.shape == (3, 3)
        assert [row[2] for row in table] == [1, 1, 1]  # all three installed
        assert [row[0] for row in table] == [1200, 600, 300]
        lo, hi = limits(dev, "Wavelength")
        assert lo <= dev.Wavelength <= hi
        # Energy and wave number ranges are the same reach seen from the other end.
        assert limits(dev, "Energy")[0] == pytest.approx(1239.842 / hi, rel=1e-5)
        assert limits(dev, "Wavenumber")[0] == pytest.approx(1e7 / hi, rel=1e-5)

        def settle(name, value):
            write(dev, name, value)
            settled(ev, dev)

        settle("Wavelength", 632.8)
        assert dev.Wavelength == pytest.approx(632.8, abs=0.05)
        assert dev.Position == sim.position()
        settle("Energy", 2.5)
        assert dev.Energy == pytest.approx(2.5, abs=1e-3)
        settle("Wavenumber", 20000)
        assert dev.Wavenumber == pytest.approx(20000, abs=5)
        assert dev.Wavelength == pytest.approx(500, abs=0.05)
        dev.MoveRelative(-12.5)
        settled(ev, dev)
        assert dev.Wavelength == pytest.approx(487.5, abs=0.05)

        settle("Speed", 120)
        assert dev.Speed == 120
        settle("FilterWheel", False)
        assert dev.FilterWheel is False
        settle("FilterWheel", True)
        assert dev.FilterWheel is True
        for port in (1, 0):
            settle("ExitPort", port)
            assert dev.ExitPort == port

        settle("Grating", 2)
        assert dev.Grating == 2
        assert dev.Position == sim.position()
        for cmd in ("Home", "Refresh"):
            dev.command_inout(cmd)
            settled(ev, dev)
            assert dev.Position == sim.position()
        # min and max follow the grating in use: 600 lines/mm reach twice as far
        # (targets keep 100 nm inside the reach)
        assert limits(dev, "Wavelength")[1] + 100 == pytest.approx(2 * (hi + 100), rel=0.01)
    finally:
        sim.stop()


def test_long_move_returns_at_once_and_sends_events(sim, server_on):
    dev = server_on(sim).proxy()
    ev = Events(dev, "State", "Wavelength", "Position")
    assert wait_ready(ev) == DevState.ON, dev.status()
    start = dev.Wavelength
    assert start == pytest.approx(500, abs=0.01)

    write(dev, "Wavelength", 800)  # over 4 s of motion at this speed
    assert dev.state() == DevState.MOVING
    assert dev.read_attribute("Wavelength").quality == AttrQuality.ATTR_CHANGING

    # Nothing else starts while the drive moves.
    assert "busy" in refused("DuraDud_Busy", write, dev, "Wavelength", 600)
    refused("DuraDud_Busy", write, dev, "Grating", 2)
    refused("DuraDud_Busy", dev.MoveRelative, 5.0)
    refused("DuraDud_Busy", dev.Home)

    ev.state(DevState.MOVING)
    ev.state(DevState.ON)
    # the final event: the value read back once the drive stands
    ev.wait("Wavelength", lambda v: v == pytest.approx(800, abs=0.05), timeout=5, quality=AttrQuality.ATTR_VALID)
    position = ev.wait("Position", lambda v: v == sim.position(), timeout=5)
    assert dev.Position == position.value

    moving = [e for e in ev.got["wavelength"] if not e.err and e.quality == AttrQuality.ATTR_CHANGING]
    assert len(moving) >= 10, "change events while moving"
    values = [a.value for a in moving]
    assert values == sorted(values) and start <= values[0] and values[-1] <= 800
    stamps = [a.time for a in moving]
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    assert min(gaps) >= 0.095, "at most 10 events per second"


def test_stop_mid_move_stands_where_the_instrument_stands(sim, server_on):
    dev = server_on(sim).proxy()
    ev = Events(dev, "State", "Wavelength")
    assert wait_ready(ev) == DevState.ON, dev.status()

    dev.Stop()  # harmless when idle
    assert dev.state() == DevState.ON

    write(dev, "Wavelength", 1000)
    ev.wait("Wavelength", lambda v: v > 520)  # under way
    dev.Stop()
    ev.state(DevState.ON)
    assert dev.Position == sim.position()
    assert 520 < dev.Wavelength < 990


def test_out_of_range_refused_before_anything_is_sent(sim, server_on, folder):
    trace = os.path.join(folder, "trace.log")
    dev = server_on(sim, env={"DURADUD_TRACE": trace}).proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()
    lo, hi = limits(dev, "Wavelength")
    before = os.path.getsize(trace)

    refused("API_WAttrOutsideLimit", write, dev, "Wavelength", hi + 1)
    refused("API_WAttrOutsideLimit", write, dev, "Wavelength", lo - 1)
    refused("API_WAttrOutsideLimit", write, dev, "Energy", 1239.84 / (hi + 5))
    refused("API_WAttrOutsideLimit", write, dev, "Wavenumber", 1e7 / (hi + 5))
    refused("DuraDud_OutOfRange", dev.MoveRelative, hi)
    refused("API_WAttrOutsideLimit", write, dev, "Grating", 4)

    assert os.path.getsize(trace) == before
    assert dev.state() == DevState.ON


def test_grating_not_installed_is_refused_and_alarms(folder, server_on):
    sim = Sim(folder, *FAST)
    sim.stop()
    with open(sim.state) as f:
        lines = f.read().splitlines()
    lines = ["gratings 2" if l.startswith("gratings ") else
             "grating 3 0 0 0 0 0" if l.startswith("grating 3 ") else l for l in lines]
    with open(sim.state, "w") as f:
        f.write("\n".join(lines) + "\n")
    sim.start()
    try:
        dev = server_on(sim).proxy()
        ev = Events(dev, "State")
        assert wait_ready(ev) == DevState.ON, dev.status()
        assert [row[2] for row in dev.Gratings] == [1, 1, 0]
        assert "not installed" in refused("DuraDud_NotInstalled", write, dev, "Grating", 3)
        ev.state(DevState.ALARM)
        assert "Grating 3" in dev.status()
        # a good request clears the alarm
        write(dev, "Grating", 2)
        settled(ev, dev)
        assert dev.Grating == 2
    finally:
        sim.stop()


@pytest.mark.parametrize("options, state, words", [
    (("--preset", "empty"), DevState.ALARM, "no parameters"),
    (("--silent",), DevState.FAULT, "Run Init"),
])
def test_instrument_that_cannot_work(folder, server_on, options, state, words):
    sim = Sim(folder, *options)
    try:
        dev = server_on(sim).proxy()
        ev = Events(dev, "State")
        assert wait_ready(ev) == state, dev.status()
        assert words in dev.status()
        refused("DuraDud_NotConnected" if state == DevState.FAULT else "DuraDud_OutOfRange",
                write, dev, "Wavelength", 500.0)
    finally:
        sim.stop()


def test_line_lost_then_init_reconnects(sim, server_on):
    dev = server_on(sim).proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()

    sim.hang_up()
    ev.state(DevState.FAULT)
    reason = dev.status()
    assert reason
    assert reason in refused("DuraDud_NotConnected", write, dev, "Wavelength", 510)
    dev.Stop()  # still allowed

    sim.start()
    dev.Init()
    ev.state(DevState.INIT)
    assert ev.state(DevState.ON, DevState.FAULT, DevState.ALARM) == DevState.ON, dev.status()
    assert dev.Wavelength == pytest.approx(500, abs=0.01)


def test_second_server_instance_or_line_is_refused(sim, server_on, folder):
    first = server_on(sim)
    dev = first.proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()

    # The same instance a second time: the database knows it runs.
    second = Server(folder, {}, instance=first.instance)
    assert second.proc.wait(60) != 0
    assert "already running" in second.lines.rest()
    assert dev.state() == DevState.ON

    # A second device on the same serial line cannot take it from the first.
    third = server_on(sim)
    other = third.proxy()
    assert wait_ready(Events(other, "State")) == DevState.FAULT
    assert other.status()
    assert dev.state() == DevState.ON


def test_backup_files_stay_in_their_folder(sim, server_on, folder):
    backups = os.path.join(folder, "backups")
    os.mkdir(backups)
    dev = server_on(sim, BackupDirectory=backups).proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()

    dev.SaveParameters("mono.bak")
    settled(ev, dev)
    assert os.path.getsize(os.path.join(backups, "mono.bak")) > 0
    dev.LoadParameters("mono.bak")
    settled(ev, dev)

    for name in ("../escape.bak", "/tmp/escape.bak", "", "sub/../../escape.bak"):
        refused("DuraDud_BadPath", dev.SaveParameters, name)
    refused("DuraDud_NoFile", dev.LoadParameters, "missing.bak")
    assert not os.path.exists(os.path.join(folder, "escape.bak"))


def test_init_during_a_move_stops_and_reconnects(sim, server_on, folder):
    dev = server_on(sim, env={"DURADUD_TRACE": os.path.join(folder, "trace.log")}).proxy()
    ev = Events(dev, "State", "Wavelength")
    assert wait_ready(ev) == DevState.ON, dev.status()
    write(dev, "Wavelength", 1000)
    ev.wait("Wavelength", lambda v: v > 520)
    dev.Init()  # the drive is stopped before the line is closed
    ev.state(DevState.INIT)
    assert ev.state(DevState.ON, DevState.FAULT, DevState.ALARM) == DevState.ON, dev.status()
    assert dev.Position == sim.position()
    assert dev.Wavelength < 990
