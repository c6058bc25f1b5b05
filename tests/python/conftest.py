"""Fixtures: a monochromator on the built-in simulated instrument, with the
instrument's memory and the serial traffic in files the tests can read.

The built-in instrument runs 20 times faster than real and without 9600-baud
pacing ($DURADUD_SIM_TIME_SCALE), so a 700 nm move still takes about half a
second: long enough to be stopped midway, short enough for a quick suite."""

import os
import re
import threading

import pytest

import duradud


FAST = "0.05"


class Wire:
    """The serial traffic log of one monochromator ($DURADUD_TRACE)."""

    def __init__(self, path):
        self.path = path

    def text(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def sent(self):
        """The sent chunks, in order, as (time, text)."""
        out = []
        for line in self.text().splitlines():
            m = re.match(r"^(\d+\.\d+) > (.*)$", line)
            if m:
                out.append((float(m.group(1)), m.group(2)))
        return out

    def sent_commands(self):
        return [text for _, text in self.sent()]


class SimMemory:
    """The simulated instrument's own memory, rewritten by it after every change."""

    def __init__(self, path):
        self.path = path

    def value(self, key):
        with open(self.path, encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] == key:
                    return parts[1:]
        raise KeyError(key)

    def position(self):
        return int(self.value("position")[0])

    def grating(self):
        return int(self.value("current")[0])


@pytest.fixture
def sim_env(tmp_path, monkeypatch):
    """Sets where the next built-in instrument keeps its memory and where the
    next monochromator logs its traffic."""
    state = tmp_path / "sim.state"
    trace = tmp_path / "trace.log"
    monkeypatch.setenv("DURADUD_SIM_STATE", str(state))
    monkeypatch.setenv("DURADUD_TRACE", str(trace))
    monkeypatch.setenv("DURADUD_SIM_TIME_SCALE", FAST)
    return SimMemory(str(state)), Wire(str(trace))


def pytest_configure(config):
    config.addinivalue_line("markers", "time_scale(s): the built-in instrument's time scale for the mono fixture")


@pytest.fixture
def mono(sim_env, request):
    mark = request.node.get_closest_marker("time_scale")
    m = duradud.Monochromator(language="en", sim_time_scale=mark.args[0] if mark else None)
    m.memory, m.wire = sim_env
    yield m
    m.close()


class Moving:
    """An event set once the drive is seen under way: busy, and 1 nm away from
    where it stood when this was made."""

    def __init__(self, mono):
        self.event = threading.Event()
        self.busy = False
        self.mono = mono
        self.start = mono.wavelength
        self.sid = mono.subscribe(self._on)

    def _on(self, changes):
        self.busy = changes.get("busy", self.busy)
        if self.busy and abs(changes.get("wavelength", self.start) - self.start) > 1:
            self.event.set()

    def wait(self, timeout=30):
        assert self.event.wait(timeout), "the drive never got under way"

    def close(self):
        self.mono.unsubscribe(self.sid)


@pytest.fixture
def moving():
    made = []

    def make(m):
        mv = Moving(m)
        made.append(mv)
        return mv

    yield make
    for mv in made:
        try:
            mv.close()
        except duradud.DuradudError:
            pass


def child_env(tmp_path):
    env = dict(os.environ)
    env["DURADUD_SIM_STATE"] = str(tmp_path / "child.state")
    env["DURADUD_TRACE"] = str(tmp_path / "child.trace")
    env["DURADUD_SIM_TIME_SCALE"] = FAST
    return env
