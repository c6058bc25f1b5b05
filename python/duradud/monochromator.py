"""The :class:`Monochromator` class."""

from __future__ import annotations

import errno
import logging
import math
import numbers
import operator
import os
import threading
import time
import weakref
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _duradud
from .errors import (BusyError, DuradudError, InstrumentError, NotConnectedError, OutOfRangeError,
                     InstrumentMovingError, PortNotFoundError, PortPermissionError, StoppedError)
from .status import Status, name_callback_thread

__all__ = ["Monochromator", "Grating", "Component", "to_nm", "from_nm", "raman_shift", "raman_to_nm"]

_log = logging.getLogger("duradud")

PathLike = Union[str, "os.PathLike[str]"]
Changes = Dict[str, Any]


class Grating(NamedTuple):
    """One grating of the instrument, as :attr:`Monochromator.gratings` lists them.

    number        1, 2 or 3
    installed     whether the grating is fitted
    lines_per_mm  groove density
    blaze_nm      blaze wavelength in nm
    zero_position drive steps of the grating's zero order
    factor        the grating's correction factor
    range         (lowest, highest) target in nm the grating accepts
    """

    number: int
    installed: bool
    lines_per_mm: int
    blaze_nm: float
    zero_position: int
    factor: float
    range: Tuple[float, float]


_UNIT_NAMES = {
    "nm": "nm",
    "ev": "eV",
    "cm-1": "cm-1",
    "cm^-1": "cm-1",
    "cm⁻¹": "cm-1",
    "1/cm": "cm-1",
    "wavenumber": "cm-1",
}


def _unit(unit: str) -> str:
    try:
        return _UNIT_NAMES[str(unit).strip().lower()]
    except KeyError:
        raise ValueError("unknown unit %r: use 'nm', 'eV' or 'cm-1'" % (unit,)) from None


def _real(value: Any, what: str) -> float:
    """A number as a float; booleans and texts are refused, not coerced."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %r" % (what, value))
    return float(value)


def _integer(value: Any, what: str) -> int:
    """A whole number as an int; booleans, floats and texts are refused, not rounded."""
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not %r" % (what, value))
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %r" % (what, value)) from None


def to_nm(value: float, unit: str = "nm") -> float:
    """Convert ``value`` in ``unit`` ('nm', 'eV' or 'cm-1') to a wavelength in nm.

    Photon energy: nm = 1239.84198 / eV; wavenumber: nm = 10**7 / cm⁻¹.
    Zero or negative energies and wavenumbers raise ValueError; a value that
    is not a number (a bool, a text) raises TypeError.
    """
    u = _unit(unit)
    value = _real(value, "the value")
    if u == "nm":
        return value
    if u == "eV":
        return _duradud.ev_to_nm(value)
    return _duradud.wavenumber_to_nm(value)


def from_nm(nm: float, unit: str = "nm") -> float:
    """Convert a wavelength in nm to ``unit`` ('nm', 'eV' or 'cm-1').

    A wavelength of zero or below has no photon energy or wavenumber: NaN.
    """
    u = _unit(unit)
    nm = _real(nm, "the wavelength")
    if u == "nm":
        return nm
    if not nm > 0:
        return math.nan
    if u == "eV":
        return _duradud.nm_to_ev(nm)
    return _duradud.nm_to_wavenumber(nm)


def raman_shift(excitation_nm: float, nm: float) -> float:
    """Raman shift in cm⁻¹ of light at ``nm`` from the excitation line at
    ``excitation_nm`` (Stokes side positive)."""
    return _duradud.raman_shift(_real(excitation_nm, "excitation_nm"), _real(nm, "nm"))


def raman_to_nm(excitation_nm: float, shift: float) -> float:
    """Wavelength in nm of a Raman shift ``shift`` (cm⁻¹) from the excitation
    line at ``excitation_nm``."""
    return _duradud.raman_to_nm(_real(excitation_nm, "excitation_nm"), _real(shift, "shift"))


_ERRORS = {
    "busy": BusyError,
    "not_connected": NotConnectedError,
    "closed": NotConnectedError,
    "out_of_range": OutOfRangeError,
    "refused": InstrumentError,
    "failed": InstrumentError,
    "stopped": StoppedError,
    "cancelled": StoppedError,
}

Result = Tuple[Any, List[Tuple[str, bool]], Optional[Tuple[str, str]]]


def _outcome(result: Result, what: str) -> Any:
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
        raise cls(text, messages=messages)
    if failures:
        raise InstrumentError(failures[-1], messages=messages)
    return value


def _text_arg(v: Any) -> str:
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


class Member:
    """One callable member of the component's interface (a method or an
    indexed property), bound to a monochromator."""

    def __init__(self, component: "Component", name: str, kind: str, params: Sequence[Tuple[str, str]],
                 result: str) -> None:
        self._component = component
        self.__name__ = name
        self._kind = kind
        self._params = list(params)
        self._result = result
        self.__doc__ = "%s(%s) -> %s" % (name, ", ".join("%s: %s" % p for p in self._params), result)

    def __call__(self, *args: Any) -> Any:
        return self._component._call(self.__name__, args)

    def __repr__(self) -> str:
        what = "method" if self._kind == "method" else "indexed property"
        return "<duradud component %s %s>" % (what, self.__doc__)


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

    _members: Optional[Dict[str, Tuple[int, str, List[Tuple[str, str]], str]]] = None

    def __init__(self, mono: "Monochromator") -> None:
        object.__setattr__(self, "_mono", mono)

    def __repr__(self) -> str:
        return "<duradud.Component: the %d interface members of %r>" % (len(self.members()), self._mono)

    @classmethod
    def members(cls) -> Dict[str, Tuple[int, str, List[Tuple[str, str]], str]]:
        """{name: (dispatch id, kind, [(parameter, type)], result type)} of every member."""
        if cls._members is None:
            cls._members = {name: (disp, kind, params, result)
                            for name, disp, kind, params, result in _duradud.members()}
        return cls._members

    def __dir__(self) -> List[str]:
        return sorted(self.members())

    def _call(self, name: str, args: Sequence[Any]) -> Any:
        mono = self._mono
        pending = mono._live_core().invoke(name, [_text_arg(a) for a in args])
        return mono._finish_blocking(pending, name)

    def __getattr__(self, name: str) -> Any:
        info = self.members().get(name)
        if info is None:
            raise AttributeError("the component has no member %r" % (name,))
        _, kind, params, result = info
        if kind in ("get", "getput") and not params:
            return self._call(name, ())
        if kind == "put":
            raise AttributeError("%s can only be written" % name)
        return Member(self, name, kind, params, result)

    def __setattr__(self, name: str, value: Any) -> None:
        info = self.members().get(name)
        if info is None or info[1] not in ("put", "getput"):
            raise AttributeError("%s is not a writable property of the component" % (name,))
        self._call(name, (value,))


def _language(language: Union[None, int, str]) -> int:
    if language is None:
        for var in ("LC_ALL", "LC_MESSAGES", "LANG"):
            v = os.environ.get(var)
            if v:
                return 0 if v.startswith("zh") else 1
        return 1
    if not isinstance(language, bool) and language in (0, 1):
        return int(language)
    lang = str(language).lower()
    if lang.startswith("zh"):
        return 0
    if lang.startswith("en"):
        return 1
    raise ValueError("language must be 'en' or 'zh', not %r" % (language,))


def _time_scale(scale: Optional[float], port: Optional[str]) -> float:
    if scale is None:
        text = os.environ.get("DURADUD_SIM_TIME_SCALE", "").strip()
        if not text or port is not None:
            return 1.0
        try:
            scale = float(text)
        except ValueError:
            raise ValueError("DURADUD_SIM_TIME_SCALE must be a number, not %r" % (text,)) from None
    else:
        if port is not None:
            raise ValueError("sim_time_scale applies to the built-in simulated instrument only (port=None)")
        scale = _real(scale, "sim_time_scale")
    if not (math.isfinite(scale) and scale >= 0):
        raise ValueError("the time scale of the simulated instrument must be 0 or more, not %r" % (scale,))
    return scale


# How close to the target a move must end to have reached it (the instrument's 0.01 nm).
REACHED_NM = 0.01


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
    sim_time_scale
        The built-in simulated instrument only: how long its motion takes
        (1 real time, 0.01 a hundred times faster, 0 at once). Default: the
        environment variable DURADUD_SIM_TIME_SCALE, else 1.

    Blocking calls release the GIL and raise :class:`StoppedError` when a stop
    left the drive short of its target. Ctrl-C during a blocking move stops
    the drive (the stop reaches the instrument), waits until it stands, then
    raises KeyboardInterrupt; during a grating change or re-anchoring the
    instrument refuses the first stop (logged) and a second Ctrl-C stops
    waiting. Errors are :class:`DuradudError` subclasses; the component's
    information messages go to the ``duradud`` logger. The object may be used
    from several threads; :meth:`stop` may be called from any of them.
    """

    def __init__(self, port: Optional[PathLike] = None, *, language: Union[None, int, str] = None,
                 answer_questions: bool = False, connect: bool = True,
                 sim_time_scale: Optional[float] = None) -> None:
        if port is not None:
            if not isinstance(port, (str, os.PathLike)):
                raise TypeError("port must be a device path or None, not %r" % (port,))
            port = os.fspath(port)
            if not port:
                raise ValueError("port must name a serial device; None runs the built-in simulated instrument")
        self._port: Optional[str] = port
        self._language = _language(language)
        self._answer = bool(answer_questions)
        self._time_scale = _time_scale(sim_time_scale, port)
        self._lock = threading.RLock()
        self._core: Optional[_duradud.Core] = None
        self._subscribers: Dict[int, Callable[[Changes], Any]] = {}
        self._next_subscriber = 1
        # Operations of this object that hold (or will hold) the instrument.
        self._ops: "weakref.WeakSet[_duradud.Pending]" = weakref.WeakSet()
        self.component = Component(self)
        if connect:
            self.connect()

    # ---- life -------------------------------------------------------------

    def __enter__(self) -> "Monochromator":
        if not self.connected:
            self.connect()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        core = self._core
        if core is None or core.is_shut_down:
            return "<duradud.Monochromator %s closed>" % (self._port or "(simulated)")
        return "<duradud.Monochromator %s %s>" % (
            core.device, "connected" if core.connected else "not connected")

    def _live_core(self) -> _duradud.Core:
        core = self._core
        if core is None or core.is_shut_down:
            raise NotConnectedError("the monochromator is closed")
        return core

    def connect(self) -> None:
        """Open the port and identify the instrument.

        Raises :class:`NotConnectedError` with the cause when the port cannot
        be opened or no instrument answers: :class:`PortNotFoundError` (also a
        FileNotFoundError) for a device that does not exist,
        :class:`PortPermissionError` (also a PermissionError) for one this
        process may not use, and the port's own words when another program
        holds it.
        """
        with self._lock:
            if self._core is None or self._core.is_shut_down:
                try:
                    self._core = _duradud.Core(self._port, self._language, self._answer, self._time_scale)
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
            raise BusyError(error[1], messages=messages)
        if error is None:
            raise NotConnectedError(failures[-1] if failures else "no connection to an instrument on %s"
                                    % core.device, messages=messages)
        kind, text = error
        # The cause as the command line says it; a missing or forbidden device is also an OSError.
        if kind == "no_such_port":
            raise PortNotFoundError(errno.ENOENT, text, core.device, messages=messages)
        if kind == "permission_denied":
            raise PortPermissionError(errno.EACCES, text, core.device, messages=messages)
        if kind == "instrument_moving":
            raise InstrumentMovingError(text, messages=messages)
        raise NotConnectedError(text, messages=messages)

    def close(self) -> None:
        """Stop a running move, close the port and end the module's threads.

        A move still running is stopped: its status ends stopped. Safe to call
        more than once; :meth:`connect` opens it again.
        """
        with self._lock:
            core, self._core = self._core, None
        if core is None or core.is_shut_down:
            return
        _release(self, core.device)
        try:
            ops = [p for p in list(self._ops) if not p.done]
            if core.busy or ops:
                core.stop()
                for p in ops:
                    p.wait(10.0, False)
            r = self._wait_result(core.close(), "close", stop_on_interrupt=False)
            for text, failure in r[1]:
                _log.log(logging.WARNING if failure else logging.INFO, "%s", text)
        finally:
            core.shutdown()

    def __del__(self) -> None:
        """A monochromator that is let go without close() still ends its threads."""
        core = getattr(self, "_core", None)
        if core is not None:
            try:
                core.shutdown()
            except Exception:
                pass

    @property
    def connected(self) -> bool:
        """True while the instrument is connected."""
        core = self._core
        return core is not None and not core.is_shut_down and core.connected

    @property
    def busy(self) -> bool:
        """True while an operation (a move, a grating change, ...) runs."""
        core = self._core
        return core is not None and not core.is_shut_down and core.busy

    @property
    def port(self) -> Optional[str]:
        """The serial device in use (the built-in instrument's pseudo-terminal without a port)."""
        core = self._core
        return core.device if core is not None else self._port

    # ---- waiting ------------------------------------------------------------

    def _wait_result(self, pending: _duradud.Pending, what: str, stop_on_interrupt: bool = True) -> Result:
        pending.wait(None, stop_on_interrupt)
        return pending.result()

    def _finish_blocking(self, pending: _duradud.Pending, what: str) -> Any:
        return _outcome(self._wait_result(pending, what), what)

    def _check_idle(self, core: _duradud.Core) -> None:
        """BusyError now, before anything is queued, when another operation holds the instrument."""
        if core.busy or any(not p.ended for p in list(self._ops)):
            raise BusyError("busy: another operation is running")

    def _hold(self, pending: _duradud.Pending) -> _duradud.Pending:
        self._ops.add(pending)
        return pending

    def _block(self, status: Status, timeout: Optional[float]) -> Status:
        """Waits for a status; on a timeout the drive is stopped (as Ctrl-C does)
        and TimeoutError raised with the status attached, once the drive stands."""
        try:
            status.wait(timeout)
        except TimeoutError:
            if status.done:
                raise
            self.stop()
            status._await(None)
            how = "stopped at %.2f nm" % status.value if status.value is not None else "stopped"
            if status.success:
                how = "ended at its target just after it"
            err = TimeoutError("%s did not end within %s s; the drive was %s" % (status.description, timeout, how))
            err.status = status  # type: ignore[attr-defined]
            raise err from None
        return status

    def _start(self, pending: Any, description: str, resolve: Callable[[Any], Any], wait: bool,
               timeout: Optional[float] = None) -> Status:
        status = Status(description, pending, resolve)
        if wait:
            return self._block(status, timeout)
        self._live_core().when_done(pending, status._settle)
        return status

    # ---- moves ----------------------------------------------------------------

    def _check_target(self, s: Dict[str, Any], target: float, shown: Any = None, unit: str = "nm") -> None:
        if not s["connected"]:
            raise NotConnectedError("not connected to the instrument")
        if not math.isfinite(target):
            raise OutOfRangeError("the target %r is not a finite wavelength" % (shown if shown is not None else target,))
        g = s["grating"]
        if 1 <= g <= 3:
            hi = s["gratings"][g - 1]["max_nm"]
            if hi > 0 and abs(target) > hi:
                raise OutOfRangeError("%s %s (%.2f nm) is outside the reach of grating %d (%.2f to %.2f nm)"
                                      % (shown if shown is not None else target, unit, target, g, -hi, hi))

    def move_to(self, value: float, unit: str = "nm", *, wait: bool = True,
                timeout: Optional[float] = None) -> Status:
        """Run the drive to ``value`` in ``unit`` ('nm', 'eV' or 'cm-1').

        With ``wait=True`` (default) it blocks until the drive stands and
        returns the finished :class:`Status`, raising :class:`StoppedError`
        when a stop left the drive short of the target, and on ``timeout``
        (seconds) stops the drive and raises TimeoutError with the status as
        ``e.status``. With ``wait=False`` it returns the status at once.
        Before anything is sent, a target outside the reach of the grating in
        use raises :class:`OutOfRangeError`, another operation running
        :class:`BusyError`.
        """
        u = _unit(unit)
        target = to_nm(value, u)
        if timeout is not None:
            timeout = _real(timeout, "timeout")
        core = self._live_core()
        # Refused here already, so that a call that returns at once raises at once;
        # the owner thread checks again against the state it holds.
        self._check_target(core.state(), target, value, u)
        self._check_idle(core)
        start = core.wavelength
        pending = self._hold(core.move(target))
        desc = "move to %s %s" % (value, u)

        def resolve(p: Any) -> Tuple[bool, Optional[BaseException], bool, Any]:
            result = p.result()
            error = result[2]
            if error is not None and (error[0] == "cancelled" or (error[0] == "closed" and p.stopped)):
                # A stop (or the close) came while it was queued: it never started.
                why = "a stop" if error[0] == "cancelled" else "the close of the monochromator"
                return (False, StoppedError("%s was cancelled by %s before it started" % (desc, why),
                                            messages=result[1]), True, start)
            try:
                end = _outcome(result, "move")
            except DuradudError as e:
                return (False, e, False, None)
            how, reached = end["outcome"], end["reached"]
            if how == "reached":
                return (True, None, False, reached)
            if how == "stopped":
                _log.info("%s stopped at %.2f nm", desc, reached)
                return (False, StoppedError("%s was stopped at %.2f nm" % (desc, reached)), True, reached)
            if not end["read_back"]:
                return (False, InstrumentError("%s: the instrument did not report where the drive stands" % desc),
                        False, None)
            return (False, InstrumentError("%s ended at %.2f nm, short of the target %.2f nm"
                                           % (desc, reached, target)), False, reached)

        status = Status(desc, pending, resolve)
        if not wait:
            core.when_done(pending, status._settle)
            return status
        return self._block(status, timeout)

    def stop(self) -> str:
        """Stop the drive now, as the stop button does. Any thread may call it.

        A move asked for before the stop never starts; one under way is sent
        the stop and its status ends stopped (not a success). A grating change
        or re-anchoring refuses the first stop: that is logged as a warning on
        the "duradud" logger, and a second stop() stops it. Against an
        instrument that has fallen silent the stop is asked again until the
        operation's read-back gives up, so a call waiting on it returns with
        an error within seconds.

        Returns what the stop did: "sent" (the drive was told to stop),
        "refused", "nothing to stop" (nothing ran, or a read-back the
        instrument is answering), "wait ended" (a pause was ended), "silent
        wait ended" (a read-back that got no answer was ended), "closed", or
        "unconfirmed" (the owner thread had not taken it within 2 s).
        """
        core = self._core
        if core is None or core.is_shut_down:
            return "closed"
        # The stop runs ahead of everything else on the owner thread: this is short.
        outcome: str = core.stop(2.0)
        if outcome == "refused":
            _log.warning("the stop was refused: the drive cannot stop during a grating change or "
                         "re-anchoring (a second stop stops it)")
            return outcome
        if outcome == "unconfirmed":
            _log.warning("the stop was asked for; the owner thread has not taken it yet")
        running = [p for p in list(self._ops) if not p.ended]
        if running:
            threading.Thread(target=_follow_stop, args=(core, running), name="duradud-stop", daemon=True).start()
        return outcome

    @property
    def wavelength(self) -> float:
        """Wavelength in nm; live while the drive moves. Setting it moves the
        drive there and blocks until it stands."""
        core = self._core
        if core is None:
            raise NotConnectedError("the monochromator is closed")
        return core.wavelength

    @wavelength.setter
    def wavelength(self, nm: float) -> None:
        self.move_to(nm, "nm")

    @property
    def energy(self) -> float:
        """Photon energy in eV (1239.84198 / nm); NaN at zero order. Setting it moves the drive."""
        return from_nm(self.wavelength, "eV")

    @energy.setter
    def energy(self, ev: float) -> None:
        self.move_to(ev, "eV")

    @property
    def wavenumber(self) -> float:
        """Wavenumber in cm⁻¹ (10⁷ / nm); NaN at zero order. Setting it moves the drive."""
        return from_nm(self.wavelength, "cm-1")

    @wavenumber.setter
    def wavenumber(self, k: float) -> None:
        self.move_to(k, "cm-1")

    def scan(self, start: float, stop: float, step: float, dwell: float = 0.0,
             unit: str = "nm") -> Iterator[float]:
        """Run through ``start``, ``start + step``, ... up to ``stop`` (inclusive)
        in ``unit``, yielding the value reached at each stop after ``dwell``
        seconds.

        Every point is checked against the reach of the grating in use before
        anything moves (:class:`OutOfRangeError` from this call). A stop raises
        :class:`StoppedError` from the iteration; Ctrl-C stops the drive and
        raises KeyboardInterrupt.
        """
        u = _unit(unit)
        start, stop = _real(start, "start"), _real(stop, "stop")
        step, dwell = _real(step, "step"), _real(dwell, "dwell")
        if not all(math.isfinite(v) for v in (start, stop, step, dwell)):
            raise ValueError("start, stop, step and dwell must be finite")
        if step == 0 or (stop - start) * step < 0:
            raise ValueError("step must be nonzero and point from start to stop")
        if dwell < 0:
            raise ValueError("dwell must not be negative")
        n = int(math.floor((stop - start) / step + 1e-9)) + 1
        points = [start + k * step for k in range(n)]
        targets = [to_nm(v, u) for v in points]

        def check() -> None:
            core = self._live_core()
            s = core.state()
            for v, t in zip(points, targets):
                self._check_target(s, t, v, u)
            self._check_idle(core)

        check()

        def run() -> Iterator[float]:
            check()  # again: the grating may have changed since
            for v in points:
                self.move_to(v, u)
                if dwell:
                    time.sleep(dwell)
                yield from_nm(self.wavelength, u)

        return run()

    def home(self, *, wait: bool = True, timeout: Optional[float] = None) -> Status:
        """Re-anchor the drive (find its reference and return to where it
        stood). Blocks unless ``wait=False``, which returns a :class:`Status`;
        a re-anchoring that a stop cut short raises :class:`StoppedError`, one
        that ends elsewhere :class:`InstrumentError`."""
        if timeout is not None:
            timeout = _real(timeout, "timeout")
        core = self._live_core()
        if not core.connected:
            raise NotConnectedError("not connected to the instrument")
        self._check_idle(core)
        pending = self._hold(core.operation("home", ()))

        def resolve(p: Any) -> Tuple[bool, Optional[BaseException], bool, Any]:
            try:
                return (True, None, False, _outcome(p.result(), "home"))
            except StoppedError as e:
                return (False, e, True, None)
            except DuradudError as e:
                error = p.result()[2]
                if error is not None and (error[0] == "cancelled" or (error[0] == "closed" and p.stopped)):
                    why = "a stop" if error[0] == "cancelled" else "the close of the monochromator"
                    return (False, StoppedError("the re-anchoring was cancelled by %s before it started" % why),
                            True, None)
                return (False, e, False, None)

        return self._start(pending, "home", resolve, wait, timeout)

    # ---- settings -------------------------------------------------------------

    def _operation(self, name: str, *args: Any) -> Any:
        core = self._live_core()
        self._check_idle(core)
        return self._finish_blocking(self._hold(core.operation(name, tuple(args))), name)

    def _state(self) -> Dict[str, Any]:
        return self._live_core().state()

    @property
    def grating(self) -> int:
        """The grating in use (1, 2 or 3). Setting it changes the grating and
        blocks; a change that a stop cut short raises :class:`StoppedError`."""
        return int(self._state()["grating"])

    @grating.setter
    def grating(self, number: int) -> None:
        self._operation("grating", _integer(number, "grating"))

    @property
    def speed(self) -> int:
        """The drive's speed level. Setting it sends the new level."""
        return int(self._state()["speed"])

    @speed.setter
    def speed(self, level: int) -> None:
        self._operation("speed", _integer(level, "speed"))

    @property
    def exit_port(self) -> int:
        """The exit port in use (0 or 1) on an instrument with a motorized double exit."""
        return int(self._state()["exit_port"])

    @exit_port.setter
    def exit_port(self, port: int) -> None:
        self._operation("exit_port", _integer(port, "exit_port"))

    @property
    def filter_wheel(self) -> Optional[bool]:
        """Whether the filter wheel is in use; None when the instrument has none."""
        status = self._state()["filter_status"]
        return None if status == 2 else status == 1

    @filter_wheel.setter
    def filter_wheel(self, on: bool) -> None:
        if not isinstance(on, bool):
            raise TypeError("filter_wheel must be True or False, not %r" % (on,))
        self._operation("filter_wheel", on)

    @property
    def position(self) -> int:
        """The drive position in steps."""
        return int(self._state()["position"])

    @property
    def gratings(self) -> List[Grating]:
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
    def limits(self) -> Tuple[float, float]:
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

    def refresh(self) -> None:
        """Read grating and position back from the instrument."""
        self._operation("refresh")

    def save(self, path: PathLike) -> None:
        """Save the instrument's parameter set to a backup file at ``path``.

        A folder that does not exist raises FileNotFoundError, one this
        process may not write PermissionError; the old file stays whole
        until the new one is complete.
        """
        full = os.path.abspath(os.fspath(path))
        folder = os.path.dirname(full)
        if not os.path.isdir(folder):
            raise FileNotFoundError(errno.ENOENT, "no such folder to save into", folder)
        if not os.access(folder, os.W_OK | os.X_OK):
            raise PermissionError(errno.EACCES, "cannot write into the folder", folder)
        if os.path.isdir(full):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), full)
        self._operation("save", full)

    def load(self, path: PathLike) -> None:
        """Restore the parameter set from the backup file at ``path`` into the
        instrument, then read everything back. Nothing is sent when the file
        cannot be read (FileNotFoundError, PermissionError, ...) or does not
        read completely (:class:`InstrumentError`)."""
        full = os.path.abspath(os.fspath(path))
        # The system's own reason for a file that cannot be read.
        with open(full, "rb"):
            pass
        self._operation("load", full)

    def info(self) -> Dict[str, Any]:
        """Identity and every parameter of the instrument as a dict: what a
        backup file holds (system, gratings, power-on mode and positions,
        filter wheel, exit port and its switch wavelength), the drive's state,
        energy_ev, wavenumber_cm1, connected and port."""
        d: Dict[str, Any] = self._finish_blocking(self._live_core().operation("info", ()), "info")
        wl = d.get("wavelength_nm", math.nan)
        d["energy_ev"] = from_nm(wl, "eV")
        d["wavenumber_cm1"] = from_nm(wl, "cm-1")
        d["connected"] = self.connected
        d["port"] = self.port
        return d

    # ---- changes --------------------------------------------------------------

    def subscribe(self, callback: Callable[[Changes], Any]) -> int:
        """Call ``callback(changes)`` whenever the state changes.

        ``changes`` is a dict of the fields that changed: ``wavelength`` (nm,
        also ``energy`` and ``wavenumber``, at most every 20 ms while moving,
        and the final value), ``position``, ``grating``, ``busy``,
        ``connected``, ``speed``, ``exit_port``, ``filter_status``. The first
        call carries every field. Callbacks run on the module's thread
        "duradud-changes" and may use the monochromator (also blocking calls).
        Returns an id for :meth:`unsubscribe`.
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

    def unsubscribe(self, sid: int) -> None:
        """Stop the calls of the subscription ``sid``. Once this returns (from
        any other thread than the callback's) the callback is not called again."""
        with self._lock:
            self._subscribers.pop(sid, None)
            last = not self._subscribers
            core = self._core
        if last and core is not None and not core.is_shut_down:
            core.clear_listener()

    def _deliver(self, changes: Changes) -> None:
        name_callback_thread("duradud-changes")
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


def _follow_stop(core: _duradud.Core, running: List[_duradud.Pending]) -> None:
    """After a stop, an operation still running after a moment waits on an
    instrument that has fallen silent: the stop is asked again, which ends a
    read-back that has received nothing for two seconds (one still answering
    is left alone), so the caller gets its outcome within about three seconds."""
    deadline = time.monotonic() + 10.0
    while time.monotonic() < deadline:
        time.sleep(0.1)
        running = [p for p in running if not p.ended]
        if core.is_shut_down or not running:
            return
        for p in running:
            core.restop(p)


# Devices held by monochromators of this process: a second object on the same
# port is refused with a clear message instead of the port's bare refusal.
_held_lock = threading.Lock()
_held: Dict[str, "weakref.ref[Monochromator]"] = {}


def _claim(mono: Monochromator, device: str) -> str:
    key = os.path.realpath(device)
    with _held_lock:
        holder = _held.get(key)
        other = holder() if holder is not None else None
        if other is not None and other is not mono:
            raise NotConnectedError("%s is already in use by %r" % (device, other))
        _held[key] = weakref.ref(mono)
    return key


def _release(mono: Monochromator, device: str) -> None:
    key = os.path.realpath(device)
    with _held_lock:
        holder = _held.get(key)
        if holder is not None and holder() in (mono, None):
            del _held[key]


def _listener(mono: Monochromator) -> Callable[[Changes], None]:
    # A weak reference: the compiled side must not keep the object alive.
    ref = weakref.ref(mono)

    def deliver(changes: Changes) -> None:
        m = ref()
        if m is not None:
            m._deliver(changes)

    return deliver
