"""The DuraDudMonochromator Tango device class.

Threads: Tango's request threads only read the module's latest state or hand
work over, so no request waits for the instrument and a Stop from a client is
never queued behind a move. Operations that talk to the instrument (connect,
moves, turret, accessories, files) run one at a time on the device's worker
thread. Events are pushed from one publisher thread, which is the only place
that calls push_change_event; the module's own callbacks only wake it, so a
callback never waits for Tango's device lock.
"""

import concurrent.futures
import math
import os
import threading
import time

import tango
from tango import AttrQuality, AttrWriteType, DevState, DispLevel
from tango.server import Device, attribute, command, device_property

from . import link

# Change events while the drive moves: at most this often (10 per second).
EVENT_PERIOD = 0.1
# How often the idle publisher looks at the instrument even without a wake-up.
IDLE_PERIOD = 0.5
# Init waits this long after closing the line before opening it again, so that
# replies still under way to the old connection (a move stopped by the close)
# are dropped and not taken by the new one for its own.
REOPEN_QUIET = 0.3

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


class DuraDudMonochromator(Device):
    """A motor-driven grating monochromator on one serial line.

    Writing Wavelength, Energy or Wavenumber starts a move and returns at once;
    the state is MOVING until the drive stands, with change events on the
    wavelength and the position meanwhile. Stop works in every state.
    """

    SerialPort = device_property(
        dtype=str, default_value="",
        doc="Serial device of the instrument, e.g. /dev/ttyUSB0; empty runs the built-in simulated instrument")
    Language = device_property(
        dtype=str, default_value="en",
        doc="Language of the instrument's messages in Status and errors: en or zh")
    BackupDirectory = device_property(
        dtype=str, default_value="",
        doc="Folder for SaveParameters and LoadParameters; clients name files inside it only. "
            "Empty: the server's working folder")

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
            self._fault = None
            self._alarm = None
            self._op = None
            self._op_text = ""
            self._limits = None
            self._identity = {"model": "", "serial": ""}
        for name in MOTION_ATTRS + OTHER_ATTRS + ("State", "Status"):
            self.set_change_event(name, True, False)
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
        self._limits_lock = threading.Lock()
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
        try:
            mono, identity = link.open(self.SerialPort or None, self.Language, on_change=self._wake.set)
        except Exception as e:  # the module's errors carry the component's words
            with self._lock:
                if gen == self._gen:
                    self._connecting = False
                    self._fault = link.text_of(e)
            self._wake.set()
            return
        problem = link.not_operable(mono)
        self._follow_limits(mono)
        with self._lock:
            current = gen == self._gen
            if current:
                self._mono = mono
                self._identity = identity
                self._connecting = False
                self._alarm = problem
        if not current:  # an Init or shutdown came while connecting
            link.close(mono)
        self._wake.set()

    # ---- state ------------------------------------------------------------------

    def _condition(self):
        """(state, status) from what the device and the module know now."""
        with self._lock:
            mono, connecting, fault, alarm = self._mono, self._connecting, self._fault, self._alarm
            op, op_text = self._op, self._op_text
        if connecting:
            return DevState.INIT, self._connecting_text()
        if fault:
            return DevState.FAULT, _sentence(fault) + " Run Init to reconnect."
        if mono is None:
            return DevState.FAULT, "Not connected. Run Init to reconnect."
        lost = link.lost(mono)
        if lost:
            return DevState.FAULT, _sentence(lost) + " Run Init to reconnect."
        if op is not None or link.busy(mono):
            return DevState.MOVING, op_text or "Busy"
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

    def _claim(self, what, text):
        """Marks an operation as started (MOVING from now on); returns its token."""
        mono = self._operable(what)
        with self._lock:
            token = (self._gen, threading.Event(), mono)
            self._op = token
            self._op_text = text
            self._alarm = None
        return token

    def _begin(self, what, text, fn, *args, after=None):
        """Runs fn(mono, *args) on the worker and returns at once."""
        token = self._claim(what, text)
        self._worker.submit(self._run_op, token, what, fn, args, after)
        self._wake.set()

    def _run_op(self, token, what, fn, args, after):
        error = None
        try:
            fn(token[2], *args)
            if after is not None:
                after(token[2])
        except Exception as e:
            error = e
        # Before the state leaves MOVING, so that ON comes with the new grating's range.
        self._follow_limits(token[2])
        self._end_op(token, what, error)

    def _end_op(self, token, what, error):
        # Also called on the module's thread (end of a move): no Tango calls here.
        gen, done, mono = token
        problem = f"{what} failed: {link.text_of(error)}" if error is not None else None
        after = link.not_operable(mono)
        with self._lock:
            if gen == self._gen:
                if self._op is token:
                    self._op = None
                    self._op_text = ""
                if problem and link.lost(mono):
                    self._fault = problem  # the line went away during the operation
                elif problem:
                    self._alarm = problem
                elif after:
                    self._alarm = after
        done.set()
        self._wake.set()

    def _reidentify(self, mono):
        identity = link.identity(mono)
        with self._lock:
            if self._mono is mono:
                self._identity = identity

    # ---- events -----------------------------------------------------------------

    def _publish_loop(self):
        with tango.EnsureOmniThread():
            last = {}
            last_state = None
            last_status = None
            was_moving = False
            next_motion = 0.0
            while True:
                state = DevState.INIT
                status = ""
                try:
                    state, status = self._condition()
                    moving = state == DevState.MOVING
                    now = time.monotonic()
                    if state != last_state or status != last_status:
                        self.set_state(state)
                        self.set_status(status)
                        self.push_change_event("State", state)
                        self.push_change_event("Status", status)
                        last_state, last_status = state, status
                    values = self._event_values()
                    if values is not None:
                        final = was_moving and not moving
                        if moving and now < next_motion:
                            pass  # not yet: at most one motion event per period
                        else:
                            quality = AttrQuality.ATTR_CHANGING if moving else AttrQuality.ATTR_VALID
                            for name in MOTION_ATTRS:
                                v = values[name]
                                if final or last.get(name) != v:
                                    self.push_change_event(name, v, time.time(), quality)
                                    last[name] = v
                            if moving:
                                next_motion = now + EVENT_PERIOD
                        for name in OTHER_ATTRS:
                            v = values[name]
                            if v is not None and last.get(name) != v:
                                self.push_change_event(name, v)
                                last[name] = v
                        self._follow_limits(self._mono)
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
        with self._lock:
            mono = self._mono
        if mono is None or self._connecting:
            return None
        wl = link.wavelength(mono)
        return {
            "Wavelength": wl,
            "Energy": link.energy_of(wl),
            "Wavenumber": link.wavenumber_of(wl),
            "Position": link.position(mono),
            "Grating": link.grating(mono),
            "Speed": link.speed(mono),
            "ExitPort": link.exit_port(mono),
            "FilterWheel": link.filter_wheel(mono),
        }

    def _follow_limits(self, mono):
        """Sets min and max of the wavelength attributes to the reach of the grating in use.

        Tango then refuses a target out of reach before the write reaches the device.
        Runs on the worker and the publisher (omni threads), never on the module's.
        """
        if mono is None:
            return
        limits = link.limits(mono)
        with self._limits_lock:
            if limits is None or limits == self._limits:
                return
            lo, hi = limits
            ranges = {
                "Wavelength": (lo, hi),
                "Energy": (link.energy_of(hi), link.energy_of(lo)),
                "Wavenumber": (link.wavenumber_of(hi), link.wavenumber_of(lo)),
            }
            with tango.AutoTangoMonitor(self):
                attrs = self.get_device_attr()
                for name, (a, b) in ranges.items():
                    w = attrs.get_w_attr_by_name(name)
                    # Zero order has no finite energy or wave number: that end stays open.
                    if math.isfinite(b):
                        w.set_max_value(b)
                    if math.isfinite(a):
                        w.set_min_value(a)
            self._limits = limits

    # ---- attributes -------------------------------------------------------------

    def _motion_value(self, v):
        mono = self._mono
        moving = mono is not None and (self._op is not None or link.busy(mono))
        return v, time.time(), AttrQuality.ATTR_CHANGING if moving else AttrQuality.ATTR_VALID

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="nm", format="%8.3f",
               label="Wavelength", doc="Wavelength at the exit; a write starts a move and returns at once")
    def Wavelength(self):
        return self._motion_value(link.wavelength(self._connected("Wavelength")))

    @Wavelength.write
    def Wavelength(self, nm):
        self._move("Wavelength", nm)

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="eV", format="%8.5f",
               label="Photon energy", doc="Photon energy; a write starts a move and returns at once")
    def Energy(self):
        return self._motion_value(link.energy_of(link.wavelength(self._connected("Energy"))))

    @Energy.write
    def Energy(self, ev):
        if not ev > 0:
            _fail("DuraDud_OutOfRange", f"Energy {ev} eV is not positive.", "Energy")
        self._move("Energy", link.nm_from_energy(ev))

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="cm-1", format="%10.2f",
               label="Wave number", doc="Wave number; a write starts a move and returns at once")
    def Wavenumber(self):
        return self._motion_value(link.wavenumber_of(link.wavelength(self._connected("Wavenumber"))))

    @Wavenumber.write
    def Wavenumber(self, k):
        if not k > 0:
            _fail("DuraDud_OutOfRange", f"Wave number {k} cm-1 is not positive.", "Wavenumber")
        self._move("Wavenumber", link.nm_from_wavenumber(k))

    @attribute(dtype=int, unit="steps", label="Drive position", doc="Position of the grating drive in steps")
    def Position(self):
        return self._motion_value(link.position(self._connected("Position")))

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE, min_value=1, max_value=3,
               label="Grating", doc="Grating in use (1..3); a write turns the turret and returns at once")
    def Grating(self):
        return link.grating(self._connected("Grating"))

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

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE, min_value=0, max_value=255, label="Speed",
               doc="Speed level of the drive (0..255)")
    def Speed(self):
        return link.speed(self._connected("Speed"))

    @Speed.write
    def Speed(self, level):
        self._begin("Speed", f"Setting speed {level}", link.set_speed, level)

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE, min_value=0, max_value=1, label="Exit port",
               doc="Exit port in use (0 or 1) on an instrument with a motorized double exit; "
                   "a write moves the exit mirror and returns at once")
    def ExitPort(self):
        return link.exit_port(self._connected("ExitPort"))

    @ExitPort.write
    def ExitPort(self, port):
        self._begin("ExitPort", f"Switching to exit port {port}", link.set_exit_port, port)

    @attribute(dtype=bool, access=AttrWriteType.READ_WRITE, label="Filter wheel",
               doc="Whether the filter wheel is in use")
    def FilterWheel(self):
        on = link.filter_wheel(self._connected("FilterWheel"))
        if on is None:  # no wheel fitted
            return False, time.time(), AttrQuality.ATTR_INVALID
        return on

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

    def _move(self, what, nm):
        mono = self._operable(what)
        reach = link.limits(mono)
        if reach is None:
            _fail("DuraDud_OutOfRange",
                  f"{what} refused: grating {link.grating(mono)} has no range to move in "
                  "(the instrument holds no parameters for it).", what)
        if not (reach[0] <= nm <= reach[1]):
            _fail("DuraDud_OutOfRange",
                  f"{nm:.3f} nm is outside the reach of grating {link.grating(mono)} "
                  f"({reach[0]:g} to {reach[1]:g} nm).", what)
        token = self._claim(what, f"Moving to {nm:.3f} nm")
        try:
            link.start_move(mono, nm, lambda error: self._end_op(token, what, error))
        except Exception as e:
            # Refused by the module before anything was sent: nothing runs.
            with self._lock:
                if self._op is token:
                    self._op = None
                    self._op_text = ""
            self._wake.set()
            reason = "DuraDud_Busy" if link.is_busy_error(e) else "DuraDud_Refused"
            _fail(reason, f"{what} refused: {link.text_of(e)}", what)
        self._wake.set()

    @command(doc_in="Stops any motion at once; harmless when idle")
    def Stop(self):
        with self._lock:
            mono = self._mono
        if mono is not None:
            link.stop(mono)

    def is_Stop_allowed(self):
        return True

    @command(doc_in="Re-anchors the drive at its reference and reads the position back")
    def Home(self):
        self._begin("Home", "Re-anchoring the drive", link.home)

    @command(dtype_in=float, doc_in="Moves by this many nm from the current wavelength")
    def MoveRelative(self, delta):
        mono = self._operable("MoveRelative")
        self._move("MoveRelative", link.wavelength(mono) + delta)

    @command(dtype_in=str, doc_in="Saves the instrument's parameters to this file in BackupDirectory")
    def SaveParameters(self, name):
        path = self._backup_path(name, "SaveParameters")
        self._begin("SaveParameters", f"Saving parameters to {path}", link.save, path)

    @command(dtype_in=str, doc_in="Writes the parameters of this file in BackupDirectory to the instrument")
    def LoadParameters(self, name):
        path = self._backup_path(name, "LoadParameters")
        if not os.path.isfile(path):
            _fail("DuraDud_NoFile", f"LoadParameters refused: there is no file {path}.", "LoadParameters")
        self._begin("LoadParameters", f"Loading parameters from {path}", link.load, path, after=self._reidentify)

    @command(doc_in="Reads the instrument's state and parameters back")
    def Refresh(self):
        self._begin("Refresh", "Reading the instrument back", link.refresh, after=self._reidentify)

    def _backup_path(self, name, what):
        """The file a client names, kept inside BackupDirectory.

        Clients reach the server over the network; they must not read or write
        files elsewhere on the server's computer.
        """
        base = os.path.realpath(self.BackupDirectory or os.getcwd())
        if not name or "\0" in name or os.path.isabs(name):
            _fail("DuraDud_BadPath", f"{what} refused: give a file name inside {base}, not {name!r}.", what)
        path = os.path.realpath(os.path.join(base, name))
        if os.path.commonpath([base, path]) != base or path == base:
            _fail("DuraDud_BadPath", f"{what} refused: {name!r} is outside {base}.", what)
        return path
