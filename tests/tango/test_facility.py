"""What a facility's controls group relies on: files, limits, qualities, events, several devices."""

import os
import time

import pytest
import tango
from tango import AttrQuality, DevState

from conftest import Events, Sim, settled, wait_ready
from test_device import FAST, limits, refused, write


def set_limits(dev, name, lo, hi):
    cfg = dev.get_attribute_config(name)
    cfg.min_value = "Not specified" if lo is None else repr(lo)
    cfg.max_value = "Not specified" if hi is None else repr(hi)
    dev.set_attribute_config(cfg)


@pytest.fixture
def fast_sim(folder):
    s = Sim(folder, *FAST)
    yield s
    s.stop()


def test_parameter_files_only_inside_the_backup_folder(fast_sim, server_on, folder):
    # No folder set: refused, and nothing lands in the server's working folder.
    dev = server_on(fast_sim).proxy()
    assert wait_ready(Events(dev, "State")) == DevState.ON, dev.status()
    for cmd in (dev.SaveParameters, dev.LoadParameters):
        assert "BackupDirectory" in refused("DuraDud_NoBackupDirectory", cmd, "mono.bak")
    assert not os.path.exists(os.path.join(folder, "mono.bak"))

    missing = server_on(fast_sim, BackupDirectory=os.path.join(folder, "gone"))
    # (the first device still holds the line: the second one is only asked about files)
    other = missing.proxy()
    refused("DuraDud_NoBackupDirectory", other.SaveParameters, "mono.bak")


def test_file_commands_fail_inside_the_request(fast_sim, server_on, folder):
    backups = os.path.join(folder, "backups")
    os.mkdir(backups)
    with open(os.path.join(backups, "empty.bak"), "w"):
        pass
    with open(os.path.join(backups, "bad.bak"), "w") as f:
        f.write("this is not a parameter file\n")
    dev = server_on(fast_sim, BackupDirectory=backups).proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()

    for name in ("empty.bak", "bad.bak"):
        with pytest.raises(tango.DevFailed) as info:
            dev.LoadParameters(name)
        assert backups not in info.value.args[0].desc  # paths relative to the folder only
    text = refused("DuraDud_NoFile", dev.SaveParameters, "sub/mono.bak")
    assert "sub" in text and backups not in text
    refused("DuraDud_NoFile", dev.LoadParameters, "missing.bak")
    refused("API_WAttrOutsideLimit", write, dev, "Speed", 0)
    assert dev.state() == DevState.ON, dev.status()
    assert backups not in dev.status()


def test_a_load_reconnects_without_a_fault(fast_sim, server_on, folder):
    dev = server_on(fast_sim, BackupDirectory=folder).proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()
    dev.SaveParameters("good.bak")
    settled(ev, dev)
    assert os.path.getsize(os.path.join(folder, "good.bak")) > 0
    # The load closes and reopens the line itself: MOVING meanwhile, never FAULT.
    before = len(ev.got["state"])
    dev.LoadParameters("good.bak")
    settled(ev, dev)
    if not any(e.value == DevState.ON for e in ev.got["state"][before:]):
        ev.wait("State", lambda v: v == DevState.ON)  # every event of the load has come
    seen = [e.value for e in ev.got["state"][before:] if not e.err]
    assert DevState.FAULT not in seen, seen


def test_operator_limits_hold_through_moves_init_and_restart(fast_sim, servers):
    name = f"t{os.getpid()}/mono/lim"
    server = servers({name: {"SerialPort": fast_sim.link}})
    dev = server.proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()
    reach_hi = limits(dev, "Wavelength")[1]

    set_limits(dev, "Wavelength", None, 800.0)
    write(dev, "Wavelength", 790)  # a motion command looks at the configuration first
    settled(ev, dev)
    refused("DuraDud_OutOfRange", dev.MoveRelative, 50.0)
    refused("API_WAttrOutsideLimit", write, dev, "Wavelength", 801)
    # the same limit seen from the other units
    assert limits(dev, "Energy")[0] == pytest.approx(1239.84198 / 800, rel=1e-6)
    assert limits(dev, "Wavenumber")[0] == pytest.approx(1e7 / 800, rel=1e-6)
    refused("API_WAttrOutsideLimit", write, dev, "Energy", 1239.84198 / 820)

    # A wider grating keeps the operator's limit.
    write(dev, "Grating", 2)
    settled(ev, dev)
    assert limits(dev, "Wavelength")[1] == pytest.approx(800)
    dev.Init()
    settled(ev, dev)
    assert limits(dev, "Wavelength")[1] == pytest.approx(800)
    ev.close()
    server.restart()
    dev = server.proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()
    assert limits(dev, "Wavelength")[1] == pytest.approx(800)
    refused("DuraDud_OutOfRange", dev.MoveRelative, 810 - dev.Wavelength)

    # Opened again by the operator: the grating's reach.
    set_limits(dev, "Wavelength", None, None)
    write(dev, "Grating", 1)  # the reach is set again at its end
    settled(ev, dev)
    assert limits(dev, "Wavelength")[1] == pytest.approx(reach_hi)


def test_every_unit_is_bounded_and_negative_targets_are_opt_in(fast_sim, server_on):
    dev = server_on(fast_sim).proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()
    assert dev.get_attribute_config("Wavenumber").unit == "1/cm"
    lo, hi = limits(dev, "Wavelength")
    assert lo == 0
    refused("API_WAttrOutsideLimit", write, dev, "Energy", 1e308)
    refused("API_WAttrOutsideLimit", write, dev, "Wavenumber", 1e300)
    refused("API_WAttrOutsideLimit", write, dev, "Wavelength", -100)
    refused("DuraDud_OutOfRange", dev.MoveRelative, -600.0)


def test_write_values_are_the_instruments_after_a_start(fast_sim, server_on):
    dev = server_on(fast_sim).proxy()
    assert wait_ready(Events(dev, "State")) == DevState.ON, dev.status()
    assert dev.read_attribute("Wavelength").w_value == pytest.approx(500)
    assert dev.read_attribute("Grating").w_value == 1
    assert dev.read_attribute("Speed").w_value == 200
    assert dev.read_attribute("Energy").w_value == pytest.approx(1239.84198 / 500, rel=1e-6)


def test_negative_targets_with_allow_negative(fast_sim, server_on):
    dev = server_on(fast_sim, AllowNegative="true").proxy()
    ev = Events(dev, "State")
    assert wait_ready(ev) == DevState.ON, dev.status()
    assert limits(dev, "Wavelength")[0] < -100
    write(dev, "Wavelength", -100)
    settled(ev, dev)
    assert dev.Wavelength == pytest.approx(-100, abs=0.02)
    # No energy below zero order: NaN, and marked invalid.
    assert dev.read_attribute("Energy").quality == AttrQuality.ATTR_INVALID


def test_line_lost_mid_move_faults_marks_values_invalid_and_init_recovers(folder, server_on):
    sim = Sim(folder, "--no-pacing", "--time-scale", "0.3")
    try:
        dev = server_on(sim).proxy()
        ev = Events(dev, "State", "Wavelength")
        assert wait_ready(ev) == DevState.ON, dev.status()
        write(dev, "Wavelength", 1000)
        ev.wait("Wavelength", lambda v: v > 520)
        sim.hang_up()
        ev.state(DevState.FAULT)
        for name in ("Wavelength", "Energy", "Wavenumber", "Position", "Grating"):
            assert dev.read_attribute(name).quality == AttrQuality.ATTR_INVALID, name
        ev.wait("Wavelength", quality=AttrQuality.ATTR_INVALID)
        dev.Abort()  # allowed in every state
        sim.start()
        dev.Init()
        assert ev.state(DevState.ON, DevState.FAULT, DevState.ALARM) == DevState.ON, dev.status()
        assert dev.Position == sim.position()
        assert dev.read_attribute("Wavelength").quality == AttrQuality.ATTR_VALID
    finally:
        sim.stop()


def test_two_devices_in_one_process_move_at_once(folder, servers):
    sims = []
    for n in ("a", "b"):
        os.mkdir(os.path.join(folder, n))
        sims.append(Sim(os.path.join(folder, n), "--no-pacing", "--time-scale", "0.1"))
    try:
        # Both registered under one instance: one process, one thread and line each.
        names = [f"t{os.getpid()}/mono/a", f"t{os.getpid()}/mono/b"]
        server = servers({n: {"SerialPort": s.link} for n, s in zip(names, sims)})
        devs = [server.proxy(n) for n in names]
        evs = [Events(d, "State") for d in devs]
        for d, e in zip(devs, evs):
            assert wait_ready(e) == DevState.ON, d.status()
        write(devs[0], "Wavelength", 600)
        write(devs[1], "Wavelength", 400)
        assert devs[0].state() == DevState.MOVING and devs[1].state() == DevState.MOVING
        for d, e in zip(devs, evs):
            settled(e, d)
        assert devs[0].Wavelength == pytest.approx(600, abs=0.02)
        assert devs[1].Wavelength == pytest.approx(400, abs=0.02)
        for d, s in zip(devs, sims):
            assert d.Position == s.position()
    finally:
        for s in sims:
            s.stop()


def test_events_hold_without_polling_and_survive_a_restart(folder, servers):
    sim = Sim(folder, "--no-pacing")
    try:
        name = f"t{os.getpid()}/mono/ev"
        server = servers({name: {"SerialPort": sim.link}})
        dev = server.proxy()
        assert dev.is_attribute_polled("Wavelength") is False
        change = Events(dev, "State", "Wavelength")
        archive = Events(dev, "Wavelength", "State", kind=tango.EventType.ARCHIVE_EVENT)
        assert wait_ready(change) == DevState.ON, dev.status()
        # Values read before the device connected are marked invalid, not errors.
        assert change.errors == 0 and archive.errors == 0, change.error_texts + archive.error_texts

        write(dev, "Wavelength", 700)
        change.state(DevState.MOVING)
        settled(change, dev)
        final = archive.wait("Wavelength", lambda v: v == pytest.approx(700, abs=0.02),
                             quality=AttrQuality.ATTR_VALID)
        moving = [e for e in archive.got["wavelength"] if not e.err and e.quality == AttrQuality.ATTR_CHANGING]
        span = moving[-1].time - moving[0].time
        assert span > 1 and (len(moving) - 1) / span >= 1, "archive events at least once a second while moving"
        assert final.time >= moving[-1].time

        # Longer than the time after which a client without heartbeats gives up.
        time.sleep(35)
        assert change.errors == 0 and archive.errors == 0, change.error_texts + archive.error_texts
        assert dev.state() == DevState.ON

        # A restart under live subscriptions: the client subscribes again by itself.
        server.restart()
        change.wait("State", lambda v: v == DevState.ON, timeout=60)
        write(dev, "Wavelength", 600)
        change.wait("Wavelength", lambda v: v == pytest.approx(600, abs=0.02), quality=AttrQuality.ATTR_VALID)
        archive.wait("Wavelength", lambda v: v == pytest.approx(600, abs=0.02), quality=AttrQuality.ATTR_VALID)
    finally:
        sim.stop()


def test_a_server_restarted_mid_move_waits_for_the_instrument(folder, servers):
    sim = Sim(folder, "--no-pacing", "--time-scale", "2")  # 500 -> 900 nm takes about 13 s
    try:
        name = f"t{os.getpid()}/mono/restart"
        server = servers({name: {"SerialPort": sim.link}})
        dev = server.proxy()
        ev = Events(dev, "State", "Wavelength")
        assert wait_ready(ev) == DevState.ON, dev.status()
        write(dev, "Wavelength", 900)
        ev.wait("Wavelength", lambda v: v > 505)
        ev.close()
        server.kill()  # the instrument goes on streaming its move

        server.start()
        server.ready()
        dev = server.proxy()
        ev = Events(dev, "State")
        settled(ev, dev, timeout=60)
        seen = [e.value for e in ev.got["state"] + ev.drain("State") if not e.err]
        assert DevState.FAULT not in seen, seen
        assert DevState.MOVING in seen, seen
        assert dev.Position == sim.position()
        assert dev.Wavelength == pytest.approx(900, abs=0.02)
    finally:
        sim.stop()
