"""The device server in a child process, clients here; no Tango database.

Environment (set by ctest): DURADUD_TANGO the built entry point (else
``python3 -m duradud_tango``), DURADUD_SIM the simulated instrument program.
"""

import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from collections import namedtuple

import pytest
import tango

# Generous bounds: the machine is shared. Waits end as soon as their event comes.
START_TIMEOUT = 60.0
EVENT_TIMEOUT = 30.0

INSTANCE = "test"
DEVICE = "test/mono/1"
CLASS = "DuraDudMonochromator"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """The lines a child process prints, for waiting on one."""

    def __init__(self, stream):
        self.seen = []
        self._q = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            self._q.put(line.rstrip("\n"))
        self._q.put(None)

    def expect(self, pattern, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._q.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no line matching {pattern!r} within {timeout} s; got {self.seen}")
            if line is None:
                raise AssertionError(f"the process ended without {pattern!r}; it printed {self.seen}")
            self.seen.append(line)
            m = re.search(pattern, line)
            if m:
                return m

    def rest(self, timeout=5.0):
        """Everything printed until the end of the stream."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._q.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
        return "\n".join(self.seen)


def _stop_process(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(15)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


class Sim:
    """The simulated instrument as a separate program on a pseudo-terminal.

    Its parameter store (a file) shows where the drive really stands.
    """

    def __init__(self, folder, *options):
        self.folder = folder
        self.state = os.path.join(folder, "sim.state")
        self.link = os.path.join(folder, "ttyDD")
        self.options = list(options)
        self.proc = None
        self.start()

    def start(self):
        program = os.environ.get("DURADUD_SIM") or shutil.which("duradud-sim")
        if not program:
            pytest.skip("duradud-sim not found (set DURADUD_SIM)")
        self.proc = subprocess.Popen([program, "--state", self.state, "--link", self.link] + self.options,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        Lines(self.proc.stdout).expect(r"^DEVICE ")

    def hang_up(self):
        """Ends the program: the line goes away as an unplugged cable does."""
        _stop_process(self.proc)

    def stop(self):
        _stop_process(self.proc)

    def position(self):
        with open(self.state) as f:
            for line in f:
                key, _, value = line.partition(" ")
                if key == "position":
                    return int(value)
        raise AssertionError("no position in the simulator's store")


class Server:
    """duradud-tango in a child process on a loopback port, properties from a file."""

    def __init__(self, folder, properties=None, env=None, port=None, instance=INSTANCE):
        self.folder = folder
        self.port = port or free_port()
        self.db = os.path.join(folder, f"{instance}.db")
        with open(self.db, "w") as f:
            f.write(f"duradud-tango/{instance}/DEVICE/{CLASS}: {DEVICE}\n")
            for key, value in (properties or {}).items():
                f.write(f"{DEVICE}->{key}: {value}\n")
        self.name = f"tango://127.0.0.1:{self.port}/{DEVICE}#dbase=no"
        program = os.environ.get("DURADUD_TANGO")
        cmd = [program] if program else [sys.executable, "-m", "duradud_tango"]
        cmd += [instance, f"-file={self.db}", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"]
        full_env = dict(os.environ, ORBscanGranularity="0", **(env or {}))
        self.proc = subprocess.Popen(cmd, cwd=folder, env=full_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines = Lines(self.proc.stdout)

    def ready(self):
        self.lines.expect(r"Ready to accept request")
        return self

    def proxy(self):
        p = tango.DeviceProxy(self.name)
        p.set_timeout_millis(3000)  # Tango's default: every request must answer within it
        return p

    def stop(self):
        _stop_process(self.proc)


_subscribed = []

# What an event said, copied in the callback: PyTango's event objects must not
# be used once the callback has returned.
Event = namedtuple("Event", "name err value quality time")


class Events:
    """Change events of some attributes, collected for waiting on them.

    Every subscription is dropped before the servers stop: PyTango 9.3 clients
    can crash when a subscription outlives its server. Without a database no
    event heartbeat reaches the client here, so after about 10 s a subscription
    ends in API_EventTimeout and the client's reconnection can crash; each test
    keeps its subscriptions shorter than that.
    """

    def __init__(self, proxy, *names):
        _subscribed.append(self)
        self.proxy = proxy
        self._q = {n.lower(): queue.Queue() for n in names}
        self.got = {n.lower(): [] for n in names}
        self._ids = [proxy.subscribe_event(n, tango.EventType.CHANGE_EVENT, self._on) for n in names]

    def _on(self, e):
        name = e.attr_name.rsplit("/", 1)[-1].split("#")[0].lower()
        if name not in self._q:
            return
        if e.err:
            self._q[name].put(Event(name, True, None, None, None))
        else:
            a = e.attr_value
            self._q[name].put(Event(name, False, a.value, a.quality, a.time.totime()))

    def wait(self, name, pred=lambda v: True, timeout=EVENT_TIMEOUT, quality=None):
        """The first event of name (from now on) whose value satisfies pred (and whose
        quality is quality, when given); returns the event."""
        name = name.lower()
        deadline = time.monotonic() + timeout
        while True:
            try:
                e = self._q[name].get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {name} event as expected within {timeout} s; got "
                                     f"{[v.value if not v.err else 'error' for v in self.got[name]]}")
            self.got[name].append(e)
            if not e.err and pred(e.value) and quality in (None, e.quality):
                return e

    def state(self, *states, timeout=EVENT_TIMEOUT):
        return self.wait("State", lambda v: v in states, timeout).value

    def close(self):
        for i in self._ids:
            try:
                self.proxy.unsubscribe_event(i)
            except tango.DevFailed:
                pass


@pytest.fixture
def folder(tmp_path):
    return str(tmp_path)


@pytest.fixture
def sim(folder):
    s = Sim(folder)
    yield s
    s.stop()


@pytest.fixture
def server_on(folder):
    """server_on(sim or None, **properties) starts a server; all are stopped at the end."""
    started = []

    def start(sim=None, env=None, **properties):
        if sim is not None:
            properties.setdefault("SerialPort", sim.link)
        s = Server(folder, properties, env=env)
        started.append(s)
        return s.ready()

    yield start
    while _subscribed:
        _subscribed.pop().close()
    for s in started:
        s.stop()


def wait_ready(ev):
    """Waits until the device has connected and stands idle."""
    return ev.state(tango.DevState.ON, tango.DevState.ALARM, tango.DevState.FAULT)
