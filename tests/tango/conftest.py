"""The device server in child processes, registered in a private Tango database; clients here.

The database (MariaDB and DataBaseds on 127.0.0.1) is started by the session
fixture with scripts/tango-db.sh and wiped at the end, also when this process
dies. Every server and simulated instrument runs in its own process group and
gets SIGTERM when this process dies.

Environment (set by ctest): DURADUD_TANGO the built entry point (else
``python3 -m duradud_tango``), DURADUD_SIM the simulated instrument program,
DD_TANGO_DB_TEMPLATE where the database script keeps its prepared schema.
"""

import ctypes
import itertools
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

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLASS = "DuraDudMonochromator"
_names = itertools.count(1)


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


def _die_with_parent():
    # PR_SET_PDEATHSIG: the child ends when the test process dies, however it dies.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def spawn(cmd, **kw):
    """A child in its own process group that ends with this process."""
    return subprocess.Popen(cmd, start_new_session=True, preexec_fn=_die_with_parent,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def _stop_process(p):
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(15)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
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
        self.proc = spawn([program, "--state", self.state, "--link", self.link] + self.options)
        Lines(self.proc.stdout).expect(r"^DEVICE ")

    def hang_up(self):
        """Ends the program: the line goes away as an unplugged cable does."""
        _stop_process(self.proc)

    def stop(self):
        _stop_process(self.proc)

    def stored(self, key):
        with open(self.state) as f:
            for line in f:
                k, _, value = line.partition(" ")
                if k == key:
                    return value.strip()
        raise AssertionError(f"no {key} in the simulator's store")

    def position(self):
        with open(self.state) as f:
            for line in f:
                key, _, value = line.partition(" ")
                if key == "position":
                    return int(value)
        raise AssertionError("no position in the simulator's store")


def tango_admin(*args):
    r = subprocess.run(["tango_admin", *args], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, f"tango_admin {' '.join(args)}: {r.stdout}{r.stderr}"


class Server:
    """duradud-tango in a child process, registered in the database with tango_admin
    and started by its instance name. devices: {name: {property: value}}."""

    def __init__(self, folder, devices, env=None, args=(), instance=None):
        self.folder = folder
        self.instance = instance or f"t{os.getpid()}n{next(_names)}"
        self.devices = list(devices)
        if self.devices:
            tango_admin("--add-server", f"duradud-tango/{self.instance}", CLASS, ",".join(self.devices))
        db = tango.Database()
        for dev, props in devices.items():
            if props:
                db.put_device_property(dev, {k: [str(v)] for k, v in props.items()})
        self.env = dict(os.environ, ORBscanGranularity="0", ORBendPoint="giop:tcp:127.0.0.1:", **(env or {}))
        self.args = list(args)
        self.start()

    def start(self):
        program = os.environ.get("DURADUD_TANGO")
        cmd = [program] if program else [sys.executable, "-m", "duradud_tango"]
        self.proc = spawn(cmd + [self.instance] + self.args, cwd=self.folder, env=self.env)
        self.lines = Lines(self.proc.stdout)

    def ready(self):
        self.lines.expect(r"Ready to accept request")
        return self

    def restart(self):
        self.stop()
        self.start()
        return self.ready()

    def proxy(self, device=None):
        p = tango.DeviceProxy(device or self.devices[0])
        p.set_timeout_millis(3000)  # Tango's default: every request must answer within it
        return p

    def stop(self):
        _stop_process(self.proc)

    def kill(self):
        """Ends the server as a crash or a power cut would: nothing is sent to the instrument."""
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


_subscribed = []

# What an event said, copied in the callback: PyTango's event objects must not
# be used once the callback has returned.
Event = namedtuple("Event", "name err value quality time")


class Events:
    """Change events of some attributes, collected for waiting on them.

    Every subscription is dropped before the servers stop: PyTango 9.3 clients
    can crash when a subscription outlives its server.
    """

    def __init__(self, proxy, *names, kind=tango.EventType.CHANGE_EVENT):
        _subscribed.append(self)
        self.proxy = proxy
        self._q = {n.lower(): queue.Queue() for n in names}
        self.got = {n.lower(): [] for n in names}
        self.errors = 0
        self.error_texts = []
        self._ids = []
        for n in names:
            self._ids.append(proxy.subscribe_event(n, kind, self._on))

    def _on(self, e):
        name = e.attr_name.rsplit("/", 1)[-1].split("#")[0].lower()
        if name not in self._q:
            return
        if e.err:
            self.errors += 1
            self.error_texts.append(f"{time.monotonic():.1f} {name}: {e.errors[0].reason} {e.errors[0].desc}")
            self._q[name].put(Event(name, True, None, None, None))
        else:
            a = e.attr_value
            self._q[name].put(Event(name, False, a.value, a.quality, a.time.totime()))

    def drain(self, name):
        """The events of name that came so far and were not waited for."""
        q = self._q[name.lower()]
        out = []
        while not q.empty():
            out.append(q.get())
        self.got[name.lower()].extend(out)
        return out

    def wait(self, name, pred=None, timeout=EVENT_TIMEOUT, quality=None):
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
            # An invalid value carries no number: only a wait for any value takes it.
            ok = pred is None or (e.value is not None and pred(e.value))
            if not e.err and ok and quality in (None, e.quality):
                return e

    def state(self, *states, timeout=EVENT_TIMEOUT):
        return self.wait("State", lambda v: v in states, timeout).value

    def close(self):
        ids, self._ids = self._ids, []
        for i in ids:
            try:
                self.proxy.unsubscribe_event(i)
            except (tango.DevFailed, KeyError):
                pass


@pytest.fixture(scope="session")
def tango_db(tmp_path_factory):
    """TANGO_HOST of a private database, started here and wiped at the end."""
    for program in ("mariadbd", "tango_admin"):
        if not shutil.which(program):
            pytest.fail(f"{program} not found: run scripts/deps.sh --with-python")
    script = os.path.join(ROOT, "scripts", "tango-db.sh")
    env = dict(os.environ, DD_TANGO_DB_DIR=str(tmp_path_factory.mktemp("tango-db")))
    # Wipes the database also when this process dies without its teardown.
    watch = subprocess.Popen(["sh", "-c", f"while kill -0 {os.getpid()} 2>/dev/null; do sleep 1; done; "
                              f"exec '{script}' wipe"], env=env, start_new_session=True,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r = subprocess.run([script, "start"], env=env, capture_output=True, text=True, timeout=180)
    assert r.returncode == 0, f"tango-db.sh start: {r.stdout}{r.stderr}"
    host = re.search(r"TANGO_HOST=(\S+)", r.stdout).group(1)
    os.environ["TANGO_HOST"] = host
    yield host
    while _subscribed:
        _subscribed.pop().close()
    subprocess.run([script, "wipe"], env=env, capture_output=True, timeout=120)
    watch.kill()
    watch.wait()


@pytest.fixture
def folder(tmp_path):
    return str(tmp_path)


@pytest.fixture
def sim(folder):
    s = Sim(folder)
    yield s
    s.stop()


@pytest.fixture
def servers(folder, tango_db):
    """servers(devices, env=None, args=()) starts a server; all are stopped at the end."""
    started = []

    def start(devices, env=None, args=()):
        s = Server(folder, devices, env=env, args=args)
        started.append(s)
        return s.ready()

    yield start
    while _subscribed:
        _subscribed.pop().close()
    for s in started:
        s.stop()


@pytest.fixture
def server_on(servers):
    """server_on(sim or None, **properties): one device on one server."""

    def start(sim=None, env=None, **properties):
        if sim is not None:
            properties.setdefault("SerialPort", sim.link)
        return servers({f"t{os.getpid()}/mono/{next(_names)}": properties}, env=env)

    return start


def wait_ready(ev):
    """Waits until the device has connected and stands idle."""
    return ev.state(tango.DevState.ON, tango.DevState.ALARM, tango.DevState.FAULT)


def settled(ev, dev, timeout=60):
    """Waits until the operation just started has ended (State events wake the wait up;
    a quick operation may end before its MOVING is published) and checks it ended ON."""
    deadline = time.monotonic() + timeout
    while dev.state() in (tango.DevState.MOVING, tango.DevState.INIT):
        assert time.monotonic() < deadline, f"still moving after {timeout} s: {dev.status()}"
        try:
            ev.wait("State", lambda v: v not in (tango.DevState.MOVING, tango.DevState.INIT), timeout=1.0)
        except AssertionError:
            pass
    assert dev.state() == tango.DevState.ON, dev.status()
