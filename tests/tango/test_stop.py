"""Stop and Abort at every moment of an operation.

The same oracle for every row: the command returns at once, the drive then
stands, grating and position are the instrument's own, and the State is ON.
"""

import time

import pytest
import tango
from tango import DevState

from conftest import Events, Sim, settled, wait_ready
from test_device import write

# Stop and Abort return within this (a request that waited for a move would take seconds).
RETURN_BOUND = 0.5


def start_move(dev, ev):
    target = 1000 if dev.Wavelength < 750 else 500
    write(dev, "Wavelength", target)
    return target


def in_stream(dev, ev):
    start = dev.Wavelength
    target = 1000 if start < 750 else 500
    ev.drain("Wavelength")
    write(dev, "Wavelength", target)
    ev.wait("Wavelength", lambda v: abs(v - start) > 10)  # under way
    return target


def grating_change(dev, ev):
    write(dev, "Grating", 2 if dev.Grating == 1 else 1)


def re_anchor(dev, ev):
    dev.Home()


# (moment, what starts it, whether the drive must stand short of a move's target,
#  whether the stop may be refused). A stop right behind the move's command may
# reach the instrument before its drive starts, which then ignores it: "queued"
# asks only that the drive stands where the device says.
MOMENTS = [
    ("queued", start_move, False, False),
    ("in the stream", in_stream, True, False),
    ("in a grating change", grating_change, False, True),
    ("in a re-anchor", re_anchor, False, True),
]


@pytest.mark.parametrize("host", ["Stop", "Abort"])
def test_stop_at_every_moment(folder, server_on, host):
    sim = Sim(folder, "--no-pacing", "--time-scale", "0.3")
    try:
        dev = server_on(sim).proxy()
        ev = Events(dev, "State", "Wavelength")
        assert wait_ready(ev) == DevState.ON, dev.status()
        for moment, begin, short, refusable in MOMENTS:
            target = begin(dev, ev)
            t0 = time.monotonic()
            try:
                dev.command_inout(host)
            except tango.DevFailed as e:
                # A grating change or re-anchor may refuse the first stop, and says so.
                assert refusable and e.args[0].reason == "DuraDud_StopRefused", f"{host} {moment}: {e}"
            took = time.monotonic() - t0
            assert took < RETURN_BOUND, f"{host} {moment}: returned after {took:.3f} s"
            settled(ev, dev)
            stands = sim.position()
            time.sleep(0.3)
            assert sim.position() == stands, f"{host} {moment}: the drive still moves"
            assert dev.Position == stands, f"{host} {moment}"
            assert dev.Grating == int(sim.stored("current")), f"{host} {moment}"
            if short:
                assert abs(dev.Wavelength - target) > 1, f"{host} {moment}: not stopped short"
            assert dev.state() == DevState.ON, f"{host} {moment}: {dev.status()}"
    finally:
        sim.stop()
