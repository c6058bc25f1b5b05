"""The :class:`Monochromator` class."""

import logging
import math
import os
import threading
import time
import weakref
from collections import namedtuple

from . import _duradud
from .errors import BusyError, DuradudError, InstrumentError, NotConnectedError, OutOfRangeError
from .status import Status

__all__ = ["Monochromator", "Grating", "Component", "to_nm", "from_nm", "raman_shift", "raman_to_nm"]

_log = logging.getLogger("duradud")

Grating = namedtuple("Grating", "number installed lines_per_mm blaze_nm zero_position factor range")
Grating.__doc__ = """One grating of the instrument, as :attr:`Monochromator.gratings` lists them.

number        1, 2 or 3
installed     whether the grating is fitted
lines_per_mm  groove density
blaze_nm      blaze wavelength in nm
zero_position drive steps of the grating's zero order
factor        the grating's correction factor
range         (lowest, highest) target in nm the grating accepts
"""

_UNIT_NAMES = {
    "nm": "nm",
    "ev": "eV",
    "cm-1": "cm-1",
    "cm^-1": "cm-1",
    "cm⁻¹": "cm-1",
    "1/cm": "cm-1",
    "wavenumber": "cm-1",
}


def _unit(unit):
    try:
        return _UNIT_NAMES[str(unit).strip().lower()]
    except KeyError:
        raise ValueError("unknown unit %r: use 'nm', 'eV' or 'cm-1'" % (unit,)) from None


def to_nm(value, unit="nm"):
    """Convert ``value`` in ``unit`` ('nm', 'eV' or 'cm-1') to a wavelength in nm.

    Photon energy: nm = 1239.84198 / eV; wavenumber: nm = 10**7 / cm⁻¹.
    Zero or negative energies and wavenumbers raise ValueError.
    """
    u = _unit(unit)
    value = float(value)
    if u == "nm":
        return value
    if u == "eV":
        return _duradud.ev_to_nm(value)
    return _duradud.wavenumber_to_nm(value)


def from_nm(nm, unit="nm"):
    """Convert a wavelength in nm to ``unit`` ('nm', 'eV' or 'cm-1').

    A wavelength of zero or below has no photon energy or wavenumber: NaN.
    """
    u = _unit(unit)
    nm = float(nm)
    if u == "nm":
        return nm
    if not nm > 0:
        return math.nan
    if u == "eV":
        return _duradud.nm_to_ev(nm)
    return _duradud.nm_to_wavenumber(nm)


def raman_shift(excitation_nm, nm):
    """Raman shift in cm⁻¹ of light at ``nm`` from the excitation line at
    ``excitation_nm`` (Stokes side positive)."""
    return _duradud.raman_shift(float(excitation_nm), float(nm))


def raman_to_nm(excitation_nm, shift):
    """Wavelength in nm of a Raman shift ``shift`` (cm⁻¹) from the excitation
    line at ``excitation_nm``."""
    return _duradud.raman_to_nm(float(excitation_nm), float(shift))


_ERRORS = {
    "busy": BusyError,
    "not_connected": NotConnectedError,
    "closed": NotConnectedError,
    "out_of_range": OutOfRangeError,
    "refused": InstrumentError,
    "failed": InstrumentError,
}


def _outcome(result, what):
    """The value of a compiled result; logs its information messages and raises
    for its failure."""
    value, messages, error = result
    failures = [text for text, failure in messages if failure]
    for text, failure in messages:
        if not failure:
            _log.info("%s", text)
        else:
            _log.debug("%s: %s", what, text)
    if error is not None:
        kind, text = error
        if kind == "invalid":
            raise ValueError(text)
        cls = _ERRORS.get(kind, DuradudError)
        if kind == "closed":
            text = "the monochromator is closed"
        # The component's own words come first where it said something.
        if failures and cls is InstrumentError:
            text = failures[-1]
        raise cls(text, messages)
    if failures:
        raise InstrumentError(failures[-1], messages)
    return value


def _is_failure(result):
    _, messages, error = result
    return error is not None or any(f for _, f in messages)


def _text_arg(v):
    """A Python value as the interface's text argument."""
    if isinstance(v, bool):
        return "-1" if v else "0"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        r = repr(v)
        return r if "e" not in r and "n" not in r else ("%.17f" % v).rstrip("0").rstrip(".")
    if isinstance(v, (list, tuple)):
        return ",".join(_text_arg(x) for x in v)
    if isinstance(v, (str, os.PathLike)):
        return os.fspath(v)
    raise TypeError("cannot pass %r to the interface" % (v,))


class Component:
    """Every member of the component's public interface, by name.

    Properties read as attributes (``mono.component.IntCurrentGrating``),
    indexed properties and methods are called (``mono.component.BlnGratingStatus(0)``,
    ``mono.component.StartRun(500.0)``), writable properties are assigned
    (``mono.component.ID = 7``). Booleans are True/False here. Reads and
    ``StopRun``/``StopDelay`` go through while an operation runs; other calls
    made then raise :class:`BusyError`. Messages the component shows become
    log lines (information) or an :class:`InstrumentError` (failure).
    ``dir(mono.component)`` lists the members.
    """

    _members = None

    def __init__(self, mono):
        object.__setattr__(self, "_mono", mono)

    @classmethod
    def members(cls):
        """{name: (dispatch id, kind, [(parameter, type)], result type)} of every member."""
        if cls._members is None:
            cls._members = {name: (disp, kind, params, result)
                            for name, disp, kind, params, result in _duradud.members()}
        return cls._members

    def __dir__(self):
        return sorted(self.members())

    def _call(self, name, args):
        mono = self._mono
        pending = mono._live_core().invoke(name, [_text_arg(a) for a in args])
        return mono._finish_blocking(pending, name)

    def __getattr__(self, name):
        info = self.members().get(name)
        if info is None:
            raise AttributeError("the component has no member %r" % (name,))
        _, kind, params, _ = info
        if kind in ("get", "getput") and not params:
            return self._call(name, ())
        if kind == "put":
            raise AttributeError("%s can only be written" % name)

        def member(*args):
            return self._call(name, args)

        member.__name__ = name
        member.__doc__ = "%s(%s)" % (name, ", ".join("%s: %s" % p for p in params))
        return member

    def __setattr__(self, name, value):
        info = self.members().get(name)
        if info is None or info[1] not in ("put", "getput"):
            raise AttributeError("%s is not a writable property of the component" % (name,))
        self._call(name, (value,))


def _language(language):
    if language is None:
        for var in ("LC_ALL", "LC_MESSAGES", "LANG"):
            v = os.environ.get(var)
            if v:
                return 0 if v.startswith("zh") else 1
        return 1
    if language in (0, 1):
        return int(language)
    lang = str(language).lower()
    if lang.startswith("zh"):
        return 0
    if lang.startswith("en"):
        return 1
    raise ValueError("language must be 'en' or 'zh', not %r" % (language,))


class Monochromator:
    """A grating monochromator on one serial line.

    ``Monochromator()`` without a port runs the built-in simulated
    instrument; ``Monochromator("/dev/ttyUSB0")`` opens a real one. The
    connection is made at once (``connect=False`` defers it to
    :meth:`connect`). Use it as a context manager, or call :meth:`close`::

        with duradud.Monochromator() as mono:
            mono.wavelength = 500          # blocks until the drive stands
            print(mono.energy, mono.wavenumber)
            st = mono.move_to(650, wait=False)
            st.wait(timeout=30)

    Keyword arguments:

    language
        'en' or 'zh' for the component's messages (default: from the locale).
    answer_questions
        How questions the component asks are answered: True yes/OK, False
        (default) no/Cancel.
    connect
        Connect now (default True).

    Blocking calls release the GIL; Ctrl-C during a blocking move stops the
    drive (the stop reaches the instrument) and then raises KeyboardInterrupt.
    Errors are :class:`DuradudError` subclasses; the component's information
    messages go to the ``duradud`` logger. The object may be used from several
    threads; :meth:`stop` may be called from any of them.
    """

    def __init__(self, port=None, *, language=None, answer_questions=False, connect=True):
        if port is not None:
            port = os.fspath(port)
        self._port = port
        self._language = _language(language)
        self._answer = bool(answer_questions)
        self._lock = threading.RLock()
        self._core = None
        self._subscribers = {}
        self._next_subscriber = 1
        self._moves = weakref.WeakSet()
        self.component = Component(self)
        if connect:
            self.connect()

    # ---- life -------------------------------------------------------------

    def __enter__(self):
        if not self.connected:
            self.connect()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        core = self._core
        if core is None or core.is_shut_down:
            return "<duradud.Monochromator %s closed>" % (self._port or "(simulated)")
        return "<duradud.Monochromator %s %s>" % (
            core.device, "connected" if core.connected else "not connected")

    def _live_core(self):
        core = self._core
        if core is None or core.is_shut_down:
            raise NotConnectedError("the monochromator is closed")
        return core

    def connect(self):
        """Open the port and identify the instrument.

        Raises :class:`NotConnectedError` with the component's message when
        no instrument answers or the port cannot be opened (for example when
        another program or object holds it).
        """
        with self._lock:
            if self._core is None or self._core.is_shut_down:
                try:
                    self._core = _duradud.Core(self._port, self._language, self._answer)
                except RuntimeError as e:
                    raise NotConnectedError(str(e)) from None
                if self._subscribers:
                    self._core.set_listener(_listener(self))
            core = self._core
            if core.connected:
                return
            device = _claim(self, core.device)
        try:
            result = self._wait_result(core.connect(), "connect")
        except BaseException:
            _release(self, device)
            raise
        value, messages, error = result
        if error is None and value:
            for text, failure in messages:
                if not failure:
                    _log.info("%s", text)
            return
        _release(self, device)
        failures = [t for t, f in messages if f]
        if error is not None and error[0] == "busy":
            raise BusyError(error[1], messages)
        text = failures[-1] if failures else (error[1] if error else "no connection to an instrument")
        raise NotConnectedError("%s (%s could not be opened, or no instrument answered on it)"
                                % (text, core.device), messages)

    def close(self):
        """Stop a running move, close the port and end the module's threads.

        Safe to call more than once; :meth:`connect` opens it again.
        """
        with self._lock:
            core, self._core = self._core, None
        if core is None or core.is_shut_down:
            return
        _release(self, core.device)
        try:
            if core.busy or any(not p.done for p in list(self._moves)):
                core.stop()
                for p in list(self._moves):
                    p.wait(10.0, False)
            r = self._wait_result(core.close(), "close", stop_on_interrupt=False)
            for text, failure in r[1]:
                _log.log(logging.WARNING if failure else logging.INFO, "%s", text)
        finally:
            core.shutdown()

    def __del__(self):
        """A monochromator that is let go without close() still ends its threads."""
        core = getattr(self, "_core", None)
        if core is not None:
            try:
                core.shutdown()
            except Exception:
                pass

    @property
    def connected(self):
        """True while the instrument is connected."""
        core = self._core
        return core is not None and not core.is_shut_down and core.connected

    @property
    def busy(self):
        """True while an operation (a move, a grating change, ...) runs."""
        core = self._core
        return core is not None and not core.is_shut_down and core.busy

    @property
    def port(self):
        """The serial device in use (the built-in instrument's pseudo-terminal without a port)."""
        core = self._core
        return core.device if core is not None else self._port

    # ---- waiting ------------------------------------------------------------

    def _wait_result(self, pending, what, stop_on_interrupt=True):
        pending.wait(None, stop_on_interrupt)
        return pending.result()

    def _finish_blocking(self, pending, what):
        return _outcome(self._wait_result(pending, what), what)

    def _start(self, pending, description, resolve, wait, timeout=None):
        status = Status(description, pending, resolve)
        if wait:
            status.wait(timeout)
            return status
        self._live_core().when_done(pending, status._settle)
        return status

    # ---- moves ----------------------------------------------------------------

    def move_to(self, value, unit="nm", *, wait=True, timeout=None):
        """Run the drive to ``value`` in ``unit`` ('nm', 'eV' or 'cm-1').

        With ``wait=True`` (default) it blocks until the drive stands and
        returns the finished :class:`Status`; with ``wait=False`` it returns
        the status at once. A target outside the reach of the grating in use
        raises :class:`OutOfRangeError` before anything is sent; another
        operation running raises :class:`BusyError`.
        """
        target = to_nm(value, unit)
        if not math.isfinite(target):
            raise OutOfRangeError("the target %r is not a finite wavelength" % (value,))
        core = self._live_core()
        # Refused here already, so that a call that returns at once raises at once;
        # the owner thread checks again against the state it holds.
        s = core.state()
        if not s["connected"]:
            raise NotConnectedError("not connected to the instrument")
        g = s["grating"]
        if 1 <= g <= 3:
            hi = s["gratings"][g - 1]["max_nm"]
            if hi > 0 and abs(target) > hi:
                raise OutOfRangeError(
                    "%.2f nm is outside the reach of grating %d (%.2f to %.2f nm)" % (target, g, -hi, hi))
        pending = core.move(target)
        self._moves.add(pending)
        desc = "move to %s %s" % (value, _unit(unit))

        def resolve(p):
            result = p.result()
            stopped = p.stopped
            try:
                reached = _outcome(result, "move")
            except DuradudError as e:
                return (False, e, stopped, None)
            if stopped:
                _log.warning("%s stopped at %.2f nm", desc, reached)
            return (not stopped, None, stopped, reached)

        status = Status(desc, pending, resolve)
        if not wait:
            core.when_done(pending, status._settle)
            return status
        status.wait(timeout)
        return status

    def stop(self):
        """Stop a running move now, as the stop button does. Any thread may call it."""
        core = self._core
        if core is not None and not core.is_shut_down:
            core.stop()

    @property
    def wavelength(self):
        """Wavelength in nm; live while the drive moves. Setting it moves the
        drive there and blocks until it stands."""
        core = self._core
        if core is None:
            raise NotConnectedError("the monochromator is closed")
        return core.wavelength

    @wavelength.setter
    def wavelength(self, nm):
        self.move_to(nm, "nm")

    @property
    def energy(self):
        """Photon energy in eV (1239.84198 / nm); NaN at zero order. Setting it moves the drive."""
        return from_nm(self.wavelength, "eV")

    @energy.setter
    def energy(self, ev):
        self.move_to(ev, "eV")

    @property
    def wavenumber(self):
        """Wavenumber in cm⁻¹ (10⁷ / nm); NaN at zero order. Setting it moves the drive."""
        return from_nm(self.wavelength, "cm-1")

    @wavenumber.setter
    def wavenumber(self, k):
        self.move_to(k, "cm-1")

    def scan(self, start, stop, step, dwell=0.0, unit="nm"):
        """Run through ``start``, ``start + step``, ... up to ``stop`` (inclusive)
        in ``unit``, yielding the value reached at each stop after ``dwell``
        seconds.

        The scan ends early when :meth:`stop` stops one of its moves. Ctrl-C
        stops the drive and raises KeyboardInterrupt.
        """
        start, stop, step, dwell = float(start), float(stop), float(step), float(dwell)
        if step == 0 or (stop - start) * step < 0:
            raise ValueError("step must be nonzero and point from start to stop")
        if dwell < 0:
            raise ValueError("dwell must not be negative")
        n = int(math.floor((stop - start) / step + 1e-9)) + 1
        for k in range(n):
            target = start + k * step
            status = self.move_to(target, unit)
            if status.stopped:
                return
            if dwell:
                time.sleep(dwell)
            yield from_nm(self.wavelength, unit)

    def home(self, *, wait=True, timeout=None):
        """Re-anchor the drive (find its reference and return to the wavelength
        it had). Blocks unless ``wait=False``, which returns a :class:`Status`."""
        pending = self._live_core().operation("home", ())

        def resolve(p):
            try:
                return (True, None, False, _outcome(p.result(), "home"))
            except DuradudError as e:
                return (False, e, False, None)

        return self._start(pending, "home", resolve, wait, timeout)

    # ---- settings -------------------------------------------------------------

    def _operation(self, name, *args):
        return self._finish_blocking(self._live_core().operation(name, tuple(args)), name)

    def _state(self):
        return self._live_core().state()

    @property
    def grating(self):
        """The grating in use (1, 2 or 3). Setting it changes the grating and blocks."""
        return self._state()["grating"]

    @grating.setter
    def grating(self, number):
        self._operation("grating", int(number))

    @property
    def speed(self):
        """The drive's speed level. Setting it sends the new level."""
        return self._state()["speed"]

    @speed.setter
    def speed(self, level):
        self._operation("speed", int(level))

    @property
    def exit_port(self):
        """The exit port in use (0 or 1) on an instrument with a motorized double exit."""
        return self._state()["exit_port"]

    @exit_port.setter
    def exit_port(self, port):
        self._operation("exit_port", int(port))

    @property
    def filter_wheel(self):
        """Whether the filter wheel is in use; None when the instrument has none."""
        status = self._state()["filter_status"]
        return None if status == 2 else status == 1

    @filter_wheel.setter
    def filter_wheel(self, on):
        self._operation("filter_wheel", bool(on))

    @property
    def position(self):
        """The drive position in steps."""
        return self._state()["position"]

    @property
    def gratings(self):
        """The instrument's gratings as :class:`Grating` tuples (installed or not)."""
        s = self._state()
        count = max(1, min(3, s["grating_count"]))
        out = []
        for i, g in enumerate(s["gratings"][:count]):
            hi = g["max_nm"]
            out.append(Grating(i + 1, g["installed"], g["lines_per_mm"], g["blaze_nm"],
                               g["zero_position"], g["factor"], (-hi, hi)))
        return out

    @property
    def limits(self):
        """(lowest, highest) target in nm the grating in use accepts.

        The range is symmetric: negative wavelengths are the other side of the
        zero order.
        """
        s = self._state()
        g = s["grating"]
        if not 1 <= g <= 3:
            return (0.0, 0.0)
        hi = s["gratings"][g - 1]["max_nm"]
        return (-hi, hi)

    def refresh(self):
        """Read grating and position back from the instrument."""
        self._operation("refresh")

    def save(self, path):
        """Save the instrument's parameter set to a backup file at ``path``."""
        self._operation("save", os.path.abspath(os.fspath(path)))

    def load(self, path):
        """Restore the parameter set from the backup file at ``path`` into the
        instrument, then read everything back. Nothing is sent when the file
        does not read completely."""
        self._operation("load", os.path.abspath(os.fspath(path)))

    def info(self):
        """Identity and every parameter of the instrument as a dict."""
        d = self._operation("info")
        wl = d.get("wavelength_nm", math.nan)
        d["energy_ev"] = from_nm(wl, "eV")
        d["wavenumber_cm1"] = from_nm(wl, "cm-1")
        d["connected"] = self.connected
        d["port"] = self.port
        return d

    # ---- changes --------------------------------------------------------------

    def subscribe(self, callback):
        """Call ``callback(changes)`` whenever the state changes.

        ``changes`` is a dict of the fields that changed: ``wavelength`` (nm,
        also ``energy`` and ``wavenumber``, at most every 20 ms while moving,
        and the final value), ``position``, ``grating``, ``busy``,
        ``connected``, ``speed``, ``exit_port``, ``filter_status``. The first
        call carries every field. Callbacks run on a thread of the module's
        and may use the monochromator (also blocking calls). Returns an id for
        :meth:`unsubscribe`.
        """
        if not callable(callback):
            raise TypeError("callback must be callable")
        with self._lock:
            sid = self._next_subscriber
            self._next_subscriber += 1
            first = not self._subscribers
            self._subscribers[sid] = callback
            core = self._core
        if first and core is not None and not core.is_shut_down:
            core.set_listener(_listener(self))
        return sid

    def unsubscribe(self, sid):
        """Stop the calls of the subscription ``sid``. Once this returns (from
        any other thread than the callback's) the callback is not called again."""
        with self._lock:
            self._subscribers.pop(sid, None)
            last = not self._subscribers
            core = self._core
        if last and core is not None and not core.is_shut_down:
            core.clear_listener()

    def _deliver(self, changes):
        if "wavelength" in changes:
            wl = changes["wavelength"]
            changes["energy"] = from_nm(wl, "eV")
            changes["wavenumber"] = from_nm(wl, "cm-1")
        with self._lock:
            callbacks = list(self._subscribers.values())
        for cb in callbacks:
            try:
                cb(dict(changes))
            except NotConnectedError:
                # A callback that was running while the monochromator closed.
                if self._core is None or self._core.is_shut_down:
                    _log.debug("subscriber %r: the monochromator closed", cb)
                else:
                    _log.exception("subscriber %r failed", cb)
            except Exception:
                _log.exception("subscriber %r failed", cb)


# Devices held by monochromators of this process: a second object on the same
# port is refused with a clear message instead of the port's bare refusal.
_held_lock = threading.Lock()
_held = {}


def _claim(mono, device):
    key = os.path.realpath(device)
    with _held_lock:
        holder = _held.get(key)
        other = holder() if holder is not None else None
        if other is not None and other is not mono:
            raise NotConnectedError("%s is already in use by %r" % (device, other))
        _held[key] = weakref.ref(mono)
    return key


def _release(mono, device):
    key = os.path.realpath(device)
    with _held_lock:
        holder = _held.get(key)
        if holder is not None and holder() in (mono, None):
            del _held[key]


def _listener(mono):
    # A weak reference: the compiled side must not keep the object alive.
    ref = weakref.ref(mono)

    def deliver(changes):
        m = ref()
        if m is not None:
            m._deliver(changes)

    return deliver
