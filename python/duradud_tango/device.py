"""The DuraDudMonochromator Tango device class.

Threads: Tango's request threads only read the module's latest state, hand
work over, or wait a moment for a short operation's outcome, so a Stop from a
client is never queued behind a move. Operations that talk to the instrument
(connect, turret, accessories, files) run one at a time on the device's worker
thread; moves run on the module's own thread. Events are pushed from one
publisher thread, the only place that pushes value events; the module's
callbacks only wake it, so a callback never waits for Tango's device lock.
"""

import concurrent.futures
import math
import os
import threading
import time

import duradud
import tango
from tango import AttrQuality, AttrWriteType, DevState, DispLevel
from tango.server import Device, attribute, command, device_property

from . import limits as lim
from . import link

# Value events while the drive moves: at most this often (10 per second).
EVENT_PERIOD = 0.1
# How often the idle publisher looks at the instrument even without a wake-up.
IDLE_PERIOD = 0.5
# Init waits this long after closing the line before opening it again, so that
# replies still under way to the old connection (a move stopped by the close)
# are dropped and not taken by the new one for its own.
REOPEN_QUIET = 0.3
# A short operation (speed, files, read-back) is waited for this long inside the
# request, so that its failure reaches the caller as the request's error. Well
# under the 3 s a Tango client waits by default.
GRACE = 2.0
# While an instrument still streams a move it started before this server
# connected, the connection is tried again this often.
RETRY_PERIOD = 1.0
SETTLE_TRIES = 3

MOTION_ATTRS = ("Wavelength", "Energy", "Wavenumber", "Position")
OTHER_ATTRS = ("Grating", "Speed", "ExitPort", "FilterWheel")


def _fail(reason, text, origin):
    tango.Except.throw_exception(reason, text, origin)


def _sentence(text):
    text = text.strip()
    return text if text.endswith((".", "!", "?", "。", "！", "？")) else text + "."


_omni = threading.local()


def _as_omni_thread():
    # The worker takes Tango's device monitor; the ORB needs to know the thread for that.
    _omni.guard = tango.EnsureOmniThread()
    _omni.guard.__enter__()


class _Op:
    """One operation of the device, from its request to its end."""

    def __init__(self, gen, mono, what, text, reconnects=False):
        self.gen = gen
        self.mono = mono
        self.what = what
        self.text = text
        # The operation closes and reopens the line itself (a load): no FAULT meanwhile.
        self.reconnects = reconnects
        self.done = threading.Event()
        self.started = False
        self.cancelled = False
        self.error = None
        # The request still waits for the outcome and reports a failure itself.
        self.caller_waits = False
        self.hide = None  # a folder whose path clients are not shown

    def error_text(self):
        text = link.text_of(self.error)
        if self.hide:
            text = text.replace(self.hide + os.sep, "").replace(self.hide, "BackupDirectory")
        return text


class DuraDudMonochromator(Device):
    """A motor-driven grating monochromator on one serial line.

    Writing Wavelength, Energy or Wavenumber starts a move and returns at once;
    the state is MOVING until the drive stands, with change and archive events
    on the wavelength and the position meanwhile. Stop and Abort work in every state.
    """

    SerialPort = device_property(
        dtype=str, default_value="",
        doc="Serial device of the instrument, e.g. /dev/ttyUSB0; empty runs the built-in simulated instrument")
    Language = device_property(
        dtype=str, default_value="en",
        doc="Language of the instrument's messages in Status and errors: en or zh")
    BackupDirectory = device_property(
        dtype=str, default_value="",
        doc="Existing folder for SaveParameters and LoadParameters; clients name files inside it only. "
            "Empty: both commands are refused")
    AllowNegative = device_property(
        dtype=bool, default_value=False,
        doc="Allow negative wavelength targets (the other side of the zero order)")
    OperatorLimits = device_property(
        dtype=(str,),
        doc="Kept by the device: the operator's wavelength limits in nm (min, max; empty for open), "
            "as last set through the attribute configuration of Wavelength, Energy or Wavenumber")

    # ---- life cycle -------------------------------------------------------------

    def init_device(self):
        super().init_device()
        if not hasattr(self, "_lock"):
            self._start_threads()
            self._closed_at = None
        with self._lock:
            self._gen += 1
            gen = self._gen
            self._mono = None
            self._connecting = True
            self._waiting_move = None  # why the instrument cannot answer yet (it finishes a move)
            self._fault = None
            self._alarm = None
            self._op = None
            self._identity = {"model": "", "serial": ""}
        with self._limits_lock:
            self._reach = None
            self._written = {}
            self._stored = False
            stored = lim.parse(self.OperatorLimits)
            # Never stored: limits found in the configuration were set before the device applied any.
            self._adopt_config = stored is None
            self._operator = stored or (None, None)
        for name in MOTION_ATTRS + OTHER_ATTRS + ("State", "Status"):
            self.set_change_event(name, True, False)
            self.set_archive_event(name, True, False)
        self.set_state(DevState.INIT)
        self.set_status(self._connecting_text())
        self._worker.submit(self._connect, gen)
        self._wake.set()

    def delete_device(self):
        with self._lock:
            self._gen += 1
            mono, self._mono = self._mono, None
            self._connecting = True
            self._op = None
        if mono is not None:
            # close() stops a running move first and never hangs on a silent line.
            link.close(mono)
            self._closed_at = time.monotonic()
        self._wake.set()

    def _start_threads(self):
        self._lock = threading.Lock()  # guards the fields below; never held across a call out
        self._gen = 0
        self._wake = threading.Event()
        self._limits_lock = threading.RLock()
        self._worker = concurrent.futures.ThreadPoolExecutor(
            1, thread_name_prefix="duradud-tango-op", initializer=_as_omni_thread)
        self._publisher = threading.Thread(target=self._publish_loop, name="duradud-tango-events", daemon=True)
        self._publisher.start()

    def _connecting_text(self):
        port = self.SerialPort or "the built-in simulated instrument"
        return f"Connecting to {port}"

    def _connect(self, gen):
        if self._closed_at is not None:
            quiet = self._closed_at + REOPEN_QUIET - time.monotonic()
            if quiet > 0:
                time.sleep(quiet)
        after_move = 0
        while True:
            try:
                mono, identity = link.open(self.SerialPort or None, self.Language, on_change=self._wake.set)
                break
            except Exception as e:  # the module's errors carry the component's words
                moving = link.still_moving(e, self.SerialPort)
                if moving:
                    # Once the drive stands, the instrument first answers the questions
                    # it was asked meanwhile: a few more tries before giving up.
                    after_move = SETTLE_TRIES
                elif after_move:
                    after_move -= 1
                with self._lock:
                    if gen != self._gen:
                        return
                    if moving or after_move:
                        self._waiting_move = moving or self._waiting_move
                    else:
                        self._connecting = False
                        self._waiting_move = None
                        self._fault = link.text_of(e)
                self._wake.set()
                if not (moving or after_move):
                    return
                time.sleep(RETRY_PERIOD)
        problem = link.not_operable(mono)
        with self._lock:
            current = gen == self._gen
            if current:
                self._mono = mono
                self._identity = identity
                self._waiting_move = None
                self._alarm = problem
        if not current:  # an Init or shutdown came while connecting
            link.close(mono)
            return
        try:
            self._sync_limits(mono)
            self._set_write_values(mono)
        finally:
            with self._lock:
                if gen == self._gen:
                    self._connecting = False
            self._wake.set()

    def _set_write_values(self, mono):
        """Write values from the instrument, so that a client's set point is where the drive stands."""
        if not mono.connected:
            return
        wl = link.wavelength(mono)
        values = {"Wavelength": wl, "Grating": link.grating(mono), "Speed": link.speed(mono),
                  "ExitPort": link.exit_port(mono)}
        for name in ("Energy", "Wavenumber"):
            v = lim.from_nm(name, wl)
            if math.isfinite(v):
                values[name] = v
        wheel = link.filter_wheel(mono)
        if wheel is not None:
            values["FilterWheel"] = bool(wheel)
        with tango.AutoTangoMonitor(self):
            attrs = self.get_device_attr()
            for name, v in values.items():
                try:
                    attrs.get_w_attr_by_name(name).set_write_value(v)
                except tango.DevFailed as e:
                    self.warn_stream(f"write value of {name}: {e.args[0].desc}")

    # ---- state ------------------------------------------------------------------

    def _condition(self):
        """(state, status) from what the device and the module know now."""
        with self._lock:
            mono, connecting, fault, alarm = self._mono, self._connecting, self._fault, self._alarm
            op, waiting = self._op, self._waiting_move
        if waiting:
            return DevState.MOVING, _sentence(waiting) + " Connecting once it answers."
        if connecting:
            return DevState.INIT, self._connecting_text()
        if fault:
            return DevState.FAULT, _sentence(fault) + " Run Init to reconnect."
        if mono is None:
            return DevState.FAULT, "Not connected. Run Init to reconnect."
        lost = link.lost(mono)
        if lost and not (op is not None and op.reconnects):
            return DevState.FAULT, _sentence(lost) + " Run Init to reconnect."
        if op is not None or link.busy(mono):
            return DevState.MOVING, op.text if op is not None else "Busy"
        if alarm:
            return DevState.ALARM, alarm
        return DevState.ON, f"Ready at {link.wavelength(mono):.2f} nm on grating {link.grating(mono)}"

    def dev_state(self):
        state, status = self._condition()
        self.set_state(state)
        self.set_status(status)
        return state

    def dev_status(self):
        state, status = self._condition()
        self.set_state(state)
        self.set_status(status)
        return status

    def _operable(self, what):
        """The module when an operation may start now; raises a clear error otherwise."""
        state, status = self._condition()
        if state == DevState.MOVING:
            _fail("DuraDud_Busy", f"{what} refused: the monochromator is busy ({status}). "
                  "Stop it or wait for the end of the operation.", what)
        if state == DevState.INIT:
            _fail("DuraDud_NotConnected", f"{what} refused: still connecting.", what)
        if state == DevState.FAULT:
            _fail("DuraDud_NotConnected", f"{what} refused: {status}", what)
        return self._mono

    def _connected(self, what):
        with self._lock:
            mono = self._mono
        if mono is None:
            _fail("DuraDud_NotConnected", f"{what}: not connected.", what)
        return mono

    # ---- operations ------------------------------------------------------------

    def _claim(self, what, text, reconnects=False):
        """Marks an operation as started (MOVING from now on); returns it."""
        mono = self._operable(what)
        with self._lock:
            op = _Op(self._gen, mono, what, text, reconnects)
            self._op = op
            self._alarm = None
        return op

    def _begin(self, what, text, fn, *args, after=None, wait=False, reconnects=False, hide=None):
        """Runs fn(mono, *args) on the worker.

        wait: the request waits up to GRACE for the end and raises the failure
        itself; a longer operation goes on and reports through State and Status.
        """
        op = self._claim(what, text, reconnects)
        op.caller_waits = wait
        op.hide = hide
        self._worker.submit(self._run_op, op, fn, args, after)
        self._wake.set()
        if not wait:
            return
        finished = op.done.wait(GRACE)
        with self._lock:
            if not finished and not op.done.is_set():
                op.caller_waits = False  # the end comes later: State and Status tell it
                return
        if op.error is not None:
            _fail(link.reason_of(op.error), f"{what} failed: {op.error_text()}", what)

    def _run_op(self, op, fn, args, after):
        with self._lock:
            cancelled = op.cancelled
            op.started = not cancelled
        error = None
        if not cancelled:
            try:
                fn(op.mono, *args)
                if after is not None:
                    after(op.mono)
            except Exception as e:
                error = e
            # Before the state leaves MOVING, so that ON comes with the new grating's range.
            # Not while the request waits: it holds the device's lock this needs (the
            # publisher follows within IDLE_PERIOD).
            with self._lock:
                sync = not op.caller_waits
            if sync:
                try:
                    self._sync_limits(op.mono)
                except Exception as e:
                    self.error_stream(f"limits after {op.what}: {e}")
        self._end_op(op, error)

    def _end_op(self, op, error):
        # Also called on the module's thread (end of a move): no Tango calls here.
        with self._lock:
            op.error = error
        # A stop a client asked for (Stop, Abort) ends the operation short, not in alarm.
        stopped = isinstance(error, duradud.StoppedError)
        problem = f"{op.what} failed: {op.error_text()}" if error is not None and not stopped else None
        after = link.not_operable(op.mono)
        with self._lock:
            if op.gen == self._gen:
                if self._op is op:
                    self._op = None
                if problem and link.lost(op.mono):
                    self._fault = problem  # the line went away during the operation
                elif problem and not op.caller_waits:
                    self._alarm = problem
                elif after:
                    self._alarm = after
            op.done.set()
        self._wake.set()

    def _reidentify(self, mono):
        identity = link.identity(mono)
        with self._lock:
            if self._mono is mono:
                self._identity = identity

    # ---- events -----------------------------------------------------------------

    def _push(self, name, value, quality=AttrQuality.ATTR_VALID):
        stamp = time.time()
        self.push_change_event(name, value, stamp, quality)
        self.push_archive_event(name, value, stamp, quality)

    def _publish_loop(self):
        with tango.EnsureOmniThread():
            last = {}
            last_state = None
            last_status = None
            was_moving = False
            next_motion = 0.0
            next_limits = 0.0
            while True:
                try:
                    state, status = self._condition()
                    moving = state == DevState.MOVING
                    now = time.monotonic()
                    if state != last_state or status != last_status:
                        self.set_state(state)
                        self.set_status(status)
                    if state != last_state:
                        self.push_change_event("State", state)
                        self.push_archive_event("State", state)
                    if status != last_status:
                        self.push_change_event("Status", status)
                        self.push_archive_event("Status", status)
                    last_state, last_status = state, status
                    values = self._event_values()
                    if values is not None:
                        final = was_moving and not moving
                        if not (moving and now < next_motion):  # at most one motion event per period
                            for name in MOTION_ATTRS:
                                v = values[name]
                                if final or last.get(name) != v:
                                    self._push(name, *v)
                                    last[name] = v
                            if moving:
                                next_motion = now + EVENT_PERIOD
                        for name in OTHER_ATTRS:
                            v = values[name]
                            if v[0] is not None and last.get(name) != v:
                                self._push(name, *v)
                                last[name] = v
                        if not moving and now >= next_limits:
                            # Operators change limits through the configuration, which has no hook.
                            self._sync_limits(self._mono)
                            next_limits = now + IDLE_PERIOD
                    was_moving = moving
                except Exception as e:  # never let the publisher die
                    self.error_stream(f"event publisher: {e}")
                    moving = False
                if moving:
                    timeout = max(0.0, next_motion - time.monotonic())
                else:
                    timeout = IDLE_PERIOD
                self._wake.wait(timeout)
                self._wake.clear()
                if moving:
                    # Wake-ups come with every progress byte; motion events keep their pace,
                    # but the end of a move is seen at once.
                    rest = next_motion - time.monotonic()
                    while rest > 0 and self._condition()[0] == DevState.MOVING:
                        self._wake.wait(rest)
                        self._wake.clear()
                        rest = next_motion - time.monotonic()

    def _event_values(self):
        """(value, quality) of every attribute with events, or None before a connection."""
        with self._lock:
            mono, connecting = self._mono, self._connecting
        if mono is None or connecting:
            return None
        wl = link.wavelength(mono)
        q = self._quality(mono)
        out = {
            "Wavelength": self._valued(wl, q),
            "Energy": self._valued(link.energy_of(wl), q),
            "Wavenumber": self._valued(link.wavenumber_of(wl), q),
            "Position": (link.position(mono), q),
        }
        q = AttrQuality.ATTR_INVALID if q == AttrQuality.ATTR_INVALID else AttrQuality.ATTR_VALID
        wheel = link.filter_wheel(mono)
        out.update({
            "Grating": (link.grating(mono), q),
            "Speed": (link.speed(mono), q),
            "ExitPort": (link.exit_port(mono), q),
            "FilterWheel": (wheel, q),
        })
        return out

    # ---- limits -----------------------------------------------------------------

    def _sync_limits(self, mono):
        """Keeps min and max of Wavelength, Energy and Wavenumber at the operator's limits
        within the reach of the grating in use (and at or above 0 nm unless AllowNegative).

        An end of the configuration that differs from what the device wrote was set by
        someone else: it becomes the operator's limit. Runs on omni threads only.
        """
        if mono is None or not mono.connected:
            return
        reach = link.limits(mono)
        # The device lock first, as a request that comes here holds it already.
        with tango.AutoTangoMonitor(self), self._limits_lock:
            attrs = self.get_device_attr()
            changed = False
            for name in lim.UNITS:
                w = attrs.get_w_attr_by_name(name)
                now = (w.get_min_value() if w.is_min_value() else None,
                       w.get_max_value() if w.is_max_value() else None)
                mine = self._written.get(name)
                for i, end in enumerate(("min", "max")):
                    if self._adopt_config:
                        differs = now[i] is not None
                    else:
                        differs = mine is not None and not lim.same(now[i], mine[i])
                    if differs:
                        index, nm = lim.operator_change(name, end, now[i])
                        op = list(self._operator)
                        op[index] = nm
                        self._operator = tuple(op)
                        changed = True
            first = self._adopt_config or not self._written
            self._adopt_config = False
            if changed or not self._stored:
                self._store_operator()
                self._stored = True
            if reach is None:
                self._reach = None
                return
            if not (changed or first or reach != self._reach):
                return
            self._reach = reach
            allowed = lim.allowed_nm(reach, self._operator, self.AllowNegative)
            for name in lim.UNITS:
                r = lim.in_unit(name, allowed)
                if r is None:
                    continue  # writes of this unit are refused in code
                w = attrs.get_w_attr_by_name(name)
                # min stays below max at every step
                if w.is_max_value() and r[0] >= w.get_max_value():
                    w.set_max_value(r[1])
                    w.set_min_value(r[0])
                else:
                    w.set_min_value(r[0])
                    w.set_max_value(r[1])
                self._written[name] = (w.get_min_value(), w.get_max_value())

    def _store_operator(self):
        try:
            db = tango.Util.instance().get_database()
            db.put_device_property(self.get_name(), {"OperatorLimits": lim.unparse(self._operator)})
        except Exception as e:  # no database (a trial without one): kept for this run only
            self.debug_stream(f"operator limits not stored: {e}")

    def _check_target(self, what, mono, nm, name="Wavelength", value=None):
        """Refuses a target outside the operator's limits, the reach, or below 0 nm."""
        reach = link.limits(mono)
        if reach is None:
            _fail("DuraDud_OutOfRange",
                  f"{what} refused: grating {link.grating(mono)} has no range to move in "
                  "(the instrument holds no parameters for it).", what)
        with self._limits_lock:
            allowed = lim.allowed_nm(reach, self._operator, self.AllowNegative)
        r = lim.in_unit(name, allowed)
        value = nm if value is None else value
        if r is None:
            _fail("DuraDud_OutOfRange", f"{what} refused: no {name.lower()} target is allowed now "
                  f"(allowed: {lim.text_of_range('Wavelength', allowed)}).", what)
        # Compared in nm: the attribute's own unit may round the end.
        if not (math.isfinite(nm) and allowed[0] - 1e-9 <= nm <= allowed[1] + 1e-9):
            _fail("DuraDud_OutOfRange",
                  f"{what} refused: {value:.6g} {lim.UNIT_TEXT[name]} is outside the allowed range "
                  f"{lim.text_of_range(name, r)} (operator limits within the reach of grating "
                  f"{link.grating(mono)}{'' if self.AllowNegative else ', no negative wavelengths'}).", what)

    # ---- attributes -------------------------------------------------------------

    def _quality(self, mono):
        with self._lock:
            op = self._op
        if not mono.connected:
            return AttrQuality.ATTR_INVALID  # the last value known, no longer backed by the instrument
        if op is not None or link.busy(mono):
            return AttrQuality.ATTR_CHANGING
        return AttrQuality.ATTR_VALID

    @staticmethod
    def _valued(v, quality):
        if isinstance(v, float) and not math.isfinite(v):
            return v, AttrQuality.ATTR_INVALID
        return v, quality

    def _read(self, what, fn, *, plain=False, none=math.nan):
        with self._lock:
            mono = self._mono
        if mono is None:
            # No value yet (connecting) or any more (closed): marked so, not an error,
            # so that a subscription made meanwhile starts without one.
            return none, time.time(), AttrQuality.ATTR_INVALID
        v, q = self._valued(fn(mono), self._quality(mono))
        if plain and q == AttrQuality.ATTR_CHANGING:
            q = AttrQuality.ATTR_VALID
        return v, time.time(), q

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="nm", format="%8.3f",
               label="Wavelength", doc="Wavelength at the exit; a write starts a move and returns at once")
    def Wavelength(self):
        return self._read("Wavelength", link.wavelength)

    @Wavelength.write
    def Wavelength(self, nm):
        self._move("Wavelength", nm, "Wavelength", nm)

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="eV", format="%8.5f",
               label="Photon energy", doc="Photon energy; a write starts a move and returns at once")
    def Energy(self):
        return self._read("Energy", lambda m: link.energy_of(link.wavelength(m)))

    @Energy.write
    def Energy(self, ev):
        if not ev > 0:
            _fail("DuraDud_OutOfRange", f"Energy {ev} eV is not positive.", "Energy")
        self._move("Energy", link.nm_from_energy(ev), "Energy", ev)

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="1/cm", format="%10.2f",
               label="Wave number", doc="Wave number; a write starts a move and returns at once")
    def Wavenumber(self):
        return self._read("Wavenumber", lambda m: link.wavenumber_of(link.wavelength(m)))

    @Wavenumber.write
    def Wavenumber(self, k):
        if not k > 0:
            _fail("DuraDud_OutOfRange", f"Wave number {k} 1/cm is not positive.", "Wavenumber")
        self._move("Wavenumber", link.nm_from_wavenumber(k), "Wavenumber", k)

    @attribute(dtype=int, unit="steps", label="Drive position", doc="Position of the grating drive in steps")
    def Position(self):
        return self._read("Position", link.position, none=0)

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE, min_value=1, max_value=3,
               label="Grating", doc="Grating in use (1..3); a write turns the turret and returns at once")
    def Grating(self):
        return self._read("Grating", link.grating, plain=True, none=0)

    @Grating.write
    def Grating(self, n):
        mono = self._operable("Grating")
        installed = link.installed(mono)
        if n not in installed:
            text = f"Grating {n} is not installed (installed: {', '.join(map(str, installed)) or 'none'})."
            with self._lock:
                self._alarm = text
            self._wake.set()
            _fail("DuraDud_NotInstalled", text, "Grating")
        self._begin("Grating", f"Changing to grating {n}", link.set_grating, n)

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE, min_value=1, max_value=255, label="Speed",
               doc="Speed level of the drive (1..255)")
    def Speed(self):
        return self._read("Speed", link.speed, plain=True, none=0)

    @Speed.write
    def Speed(self, level):
        self._begin("Speed", f"Setting speed {level}", link.set_speed, level, wait=True)

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE, min_value=0, max_value=1, label="Exit port",
               doc="Exit port in use (0 or 1) on an instrument with a motorized double exit; "
                   "a write moves the exit mirror and returns at once")
    def ExitPort(self):
        return self._read("ExitPort", link.exit_port, plain=True, none=0)

    @ExitPort.write
    def ExitPort(self, port):
        self._begin("ExitPort", f"Switching to exit port {port}", link.set_exit_port, port)

    @attribute(dtype=bool, access=AttrWriteType.READ_WRITE, label="Filter wheel",
               doc="Whether the filter wheel is in use")
    def FilterWheel(self):
        with self._lock:
            mono = self._mono
        on = link.filter_wheel(mono) if mono is not None else None
        if on is None:  # no wheel fitted, or not connected
            return False, time.time(), AttrQuality.ATTR_INVALID
        return self._read("FilterWheel", lambda m: bool(on), plain=True, none=False)

    @FilterWheel.write
    def FilterWheel(self, on):
        if link.filter_wheel(self._operable("FilterWheel")) is None:
            _fail("DuraDud_Refused", "FilterWheel refused: the instrument has no filter wheel.", "FilterWheel")
        self._begin("FilterWheel", "Switching the filter wheel " + ("on" if on else "off"),
                    link.set_filter_wheel, on)

    @attribute(dtype=str, label="Model", display_level=DispLevel.EXPERT)
    def Model(self):
        self._connected("Model")
        return self._identity["model"]

    @attribute(dtype=str, label="Serial number", display_level=DispLevel.EXPERT)
    def SerialNumber(self):
        self._connected("SerialNumber")
        return self._identity["serial"]

    @attribute(dtype=((float,),), max_dim_x=3, max_dim_y=3, label="Gratings",
               doc="One row per grating 1..3: lines/mm, blaze wavelength (nm), installed (1 or 0)")
    def Gratings(self):
        return link.grating_table(self._connected("Gratings"))

    @attribute(dtype=bool, label="Simulated", doc="True when the built-in simulated instrument is in use")
    def Simulated(self):
        return not self.SerialPort

    # ---- commands ---------------------------------------------------------------

    def _move(self, what, nm, name, value):
        mono = self._operable(what)
        self._sync_limits(mono)
        self._check_target(what, mono, nm, name, value)
        op = self._claim(what, f"Moving to {nm:.3f} nm")
        op.started = True
        try:
            link.start_move(mono, nm, lambda error: self._end_op(op, error))
        except Exception as e:
            # Refused by the module before anything was sent: nothing runs.
            with self._lock:
                if self._op is op:
                    self._op = None
            self._wake.set()
            _fail(link.reason_of(e), f"{what} refused: {link.text_of(e)}", what)
        self._wake.set()

    def _stop(self):
        with self._lock:
            mono, op = self._mono, self._op
            if op is not None and not op.started:
                op.cancelled = True  # still queued on the worker: it never starts
        refused = link.stop(mono) if mono is not None else None
        self._wake.set()
        if refused:
            _fail("DuraDud_StopRefused", _sentence(refused[:1].upper() + refused[1:]), "Stop")

    @command(doc_in="Stops any motion at once; harmless when idle; allowed in every state")
    def Stop(self):
        self._stop()

    def is_Stop_allowed(self):
        return True

    @command(doc_in="The same as Stop, under the name motor devices use")
    def Abort(self):
        self._stop()

    def is_Abort_allowed(self):
        return True

    @command(doc_in="Re-anchors the drive at its reference and reads the position back")
    def Home(self):
        self._begin("Home", "Re-anchoring the drive", link.home)

    @command(dtype_in=float, doc_in="Moves by this many nm from the current wavelength")
    def MoveRelative(self, delta):
        mono = self._operable("MoveRelative")
        target = link.wavelength(mono) + delta
        self._move("MoveRelative", target, "Wavelength", target)

    @command(dtype_in=str, doc_in="Saves the instrument's parameters to this file in BackupDirectory")
    def SaveParameters(self, name):
        path = self._backup_path(name, "SaveParameters", must_exist=False)
        self._begin("SaveParameters", f"Saving parameters to {name}", link.save, path, wait=True,
                    hide=os.path.realpath(self.BackupDirectory))

    @command(dtype_in=str, doc_in="Writes the parameters of this file in BackupDirectory to the instrument")
    def LoadParameters(self, name):
        path = self._backup_path(name, "LoadParameters", must_exist=True)
        self._begin("LoadParameters", f"Loading parameters from {name}", link.load, path,
                    after=self._reidentify, wait=True, reconnects=True,
                    hide=os.path.realpath(self.BackupDirectory))

    @command(doc_in="Reads the instrument's state and parameters back")
    def Refresh(self):
        self._begin("Refresh", "Reading the instrument back", link.refresh, after=self._reidentify, wait=True)

    def _backup_path(self, name, what, must_exist):
        """The file a client names, kept inside BackupDirectory.

        Clients reach the server over the network: they read and write only inside
        the folder the facility set, and learn nothing of paths outside it.
        """
        if not self.BackupDirectory:
            _fail("DuraDud_NoBackupDirectory",
                  f"{what} refused: no folder for parameter files is set. Set the device property "
                  "BackupDirectory to an existing folder and run Init.", what)
        base = os.path.realpath(self.BackupDirectory)
        if not os.path.isdir(base):
            _fail("DuraDud_NoBackupDirectory",
                  f"{what} refused: the folder set in BackupDirectory does not exist.", what)
        if not name or "\0" in name or os.path.isabs(name):
            _fail("DuraDud_BadPath", f"{what} refused: give a file name inside BackupDirectory, not {name!r}.", what)
        path = os.path.realpath(os.path.join(base, name))
        if os.path.commonpath([base, path]) != base or path == base:
            _fail("DuraDud_BadPath", f"{what} refused: {name!r} is not inside BackupDirectory.", what)
        rel = os.path.relpath(path, base)
        if must_exist and not os.path.isfile(path):
            _fail("DuraDud_NoFile", f"{what} refused: there is no file {rel} in BackupDirectory.", what)
        if not must_exist and not os.path.isdir(os.path.dirname(path)):
            _fail("DuraDud_NoFile",
                  f"{what} refused: there is no folder {os.path.dirname(rel)} in BackupDirectory.", what)
        return path
