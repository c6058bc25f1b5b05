"""The monochromator as a device for bluesky plans.

bluesky's RunEngine and plans need no base class: they check a device for the
methods and properties of its ``protocols`` module. :class:`MonochromatorDevice`
has all of them, so neither bluesky nor ophyd is needed to import this module::

    from bluesky import RunEngine
    from bluesky.plans import scan
    from duradud.bluesky import MonochromatorDevice

    mono = MonochromatorDevice(name="mono")                  # the built-in simulated instrument
    mono = MonochromatorDevice(name="mono", port="/dev/ttyUSB0")
    mono = MonochromatorDevice(name="mono", monochromator=existing)   # an open duradud.Monochromator

    RE = RunEngine()
    RE(scan([det, mono], mono, 500, 520, 11))                # in nm
    RE(scan([det], mono.energy, 2.0, 3.0, 11))               # in eV; mono.wavenumber in 1/cm

What the device offers (bluesky's protocol names):

Readable      ``read()`` gives ``mono`` (nm), ``mono_energy`` (eV) and
              ``mono_wavenumber`` (1/cm); ``describe()`` their units,
              precision and the reachable limits of the grating in use
Movable       ``set(value)`` starts a move in nm and returns a :class:`MoveStatus`
Stoppable     ``stop(success=True)``
Configurable  grating in use, its lines/mm and blaze, speed, exit port,
              filter wheel, serial number and model
Locatable     ``locate()`` gives the last setpoint and the readback
HasHints      ``hints`` is ``{"fields": ["mono"]}``
Subscribable  ``subscribe(cb)`` / ``clear_sub(cb)``; ``cb`` gets what ``read()`` gives
Checkable     ``check_value(v)`` raises :class:`~duradud.OutOfRangeError` for a
              target outside the reach of the grating in use

``mono.energy`` and ``mono.wavenumber`` are axes of their own (names
``mono_energy``, ``mono_wavenumber``, parent ``mono``) that move the same drive
in eV and 1/cm.

Outcomes:

- ``set()`` of a value outside the reach raises :class:`~duradud.OutOfRangeError`
  at once and sends nothing; another operation running raises
  :class:`~duradud.BusyError`.
- A target the drive already stands at (within 0.001 nm, a fraction of one
  drive step) gives a status that is already done: nothing needs to move.
- ``stop(success=True)`` is what the RunEngine calls at the end of every run
  and when it pauses: on a standing drive it does nothing at all; a move it
  stops ends its status successfully where the drive stood. ``stop(success=False)``
  stops the move and fails its status with :class:`~duradud.StoppedError`.
  A move stopped by anyone else (``Monochromator.stop()``, another window)
  also fails with :class:`~duradud.StoppedError`.
"""

from __future__ import annotations

import logging
import math
import numbers
import threading
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

from .errors import BusyError, DuradudError, NotConnectedError, OutOfRangeError, StoppedError
from .monochromator import Monochromator, from_nm, to_nm

__all__ = ["MonochromatorDevice", "Axis", "MoveStatus"]

_log = logging.getLogger("duradud")

Reading = Dict[str, Any]
DataKey = Dict[str, Any]
StatusCallback = Callable[["MoveStatus"], None]
ReadingCallback = Callable[[Dict[str, Reading]], None]

# unit as the move takes it -> (unit as data keys name it, digits shown, quantity)
_UNITS: Dict[str, Tuple[str, int, str]] = {
    "nm": ("nm", 2, "wavelength"),
    "eV": ("eV", 5, "energy"),
    "cm-1": ("1/cm", 1, "wavenumber"),
}

# Closer than this the drive cannot get: one step is about 0.005 nm.
_SAME_PLACE_NM = 0.001


class MoveStatus:
    """The progress of one move started by :meth:`Axis.set`.

    ``done`` once the drive stands; ``success`` when it stands at the target,
    or where a ``stop(success=True)`` left it. ``exception()`` gives the reason
    of a failure. Callbacks added with :meth:`add_callback` run once, on a
    thread of the module's, or at once on the caller's thread when the move has
    already ended.
    """

    def __init__(self, description: str, target: float, unit: str, target_nm: float) -> None:
        self._description = description
        self._lock = threading.Lock()
        self._event = threading.Event()
        self._callbacks: List[StatusCallback] = []
        self._success = False
        self._exception: Optional[BaseException] = None
        self._value: Optional[float] = None
        self._stop_asked = False
        self._stop_fails = False
        self.target = target
        self.unit = unit
        self._target_nm = target_nm

    def __repr__(self) -> str:
        if not self.done:
            state = "running"
        elif self._success:
            state = "succeeded"
        else:
            state = "failed: %s" % (self._exception,)
        return "<MoveStatus %s %s>" % (self._description, state)

    @property
    def done(self) -> bool:
        """True once the move has ended, whichever way."""
        return self._event.is_set()

    @property
    def success(self) -> bool:
        """True when the move ended as asked; False while it runs."""
        return self._event.is_set() and self._success

    @property
    def value(self) -> Optional[float]:
        """Where the drive stood at the end, in the unit of the move (None while it runs)."""
        return self._value

    def exception(self, timeout: Optional[float] = None) -> Optional[BaseException]:
        """The exception the move failed with, None when it succeeded.

        Waits up to ``timeout`` seconds for the end (None: as long as it takes)
        and raises :class:`TimeoutError` when the move is still running then.
        """
        if not self._event.wait(timeout):
            raise TimeoutError("%s did not end within %s s" % (self._description, timeout))
        return self._exception

    def wait(self, timeout: Optional[float] = None) -> None:
        """Block until the move has ended; raise its exception when it failed."""
        exc = self.exception(timeout)
        if exc is not None:
            raise exc

    def add_callback(self, callback: StatusCallback) -> None:
        """Call ``callback(status)`` once the move has ended (at once if it has)."""
        with self._lock:
            if not self._event.is_set():
                self._callbacks.append(callback)
                return
        self._call(callback)

    def _call(self, callback: StatusCallback) -> None:
        try:
            callback(self)
        except Exception:  # one faulty callback must not keep the others from running
            _log.exception("status callback %r failed", callback)

    def _finish(self, success: bool, exception: Optional[BaseException], value: Optional[float]) -> None:
        with self._lock:
            if self._event.is_set():
                return
            self._success = success
            self._exception = exception
            self._value = value
            callbacks, self._callbacks = self._callbacks, []
            self._event.set()
        for cb in callbacks:
            self._call(cb)


def _number(value: Any, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s: %r is not a number" % (what, value))
    return float(value)


class Axis:
    """One quantity of the monochromator's drive, moved and read in its own unit.

    The device itself is the axis in nm; its ``energy`` (eV) and ``wavenumber``
    (1/cm) children are the others. All of them move the same drive.
    """

    def __init__(self, name: str, unit: str, device: "MonochromatorDevice",
                 parent: Optional["MonochromatorDevice"]) -> None:
        if not isinstance(name, str) or not name:
            raise ValueError("a device needs a name: a non-empty string")
        self._name = name
        self._unit = unit
        self._units, self._precision, self._quantity = _UNITS[unit]
        self._device = device
        self._parent = parent
        self._subs: List[Tuple[ReadingCallback, int]] = []
        self._subs_lock = threading.Lock()

    def __repr__(self) -> str:
        return "<%s %s (%s)>" % (type(self).__name__, self._name, self._units)

    @property
    def name(self) -> str:
        """The data key of the readback."""
        return self._name

    @property
    def parent(self) -> Optional["MonochromatorDevice"]:
        return self._parent

    @property
    def hints(self) -> Dict[str, List[str]]:
        return {"fields": [self._name]}

    # ---- reading ----------------------------------------------------------

    def _wavelength(self) -> float:
        mono = self._device.monochromator
        if not mono.connected:
            raise NotConnectedError("%s: the monochromator is not connected" % self._name)
        return float(mono.wavelength)

    def _readings(self, nm: float, stamp: float) -> Dict[str, Reading]:
        return {self._name: {"value": from_nm(nm, self._unit), "timestamp": stamp}}

    def read(self) -> Dict[str, Reading]:
        """``{name: {"value": v, "timestamp": t}}``, the drive's readback now."""
        return self._readings(self._wavelength(), time.time())

    @property
    def position(self) -> float:
        """The readback in this axis' unit."""
        return float(from_nm(self._wavelength(), self._unit))

    def _limits(self) -> Tuple[Optional[float], Optional[float]]:
        lo, hi = self._device.monochromator.limits
        if self._unit == "nm":
            return (lo, hi)
        # Energy and wavenumber exist on the positive side only; near the
        # zero order they grow without bound.
        return (from_nm(hi, self._unit) if hi > 0 else None, None)

    def _data_key(self) -> DataKey:
        low, high = self._limits()
        return {
            "source": "duradud:%s:%s" % (self._device.monochromator.port, self._quantity),
            "dtype": "number",
            "shape": [],
            "units": self._units,
            "precision": self._precision,
            "limits": {"control": {"low": low, "high": high}},
        }

    def describe(self) -> Dict[str, DataKey]:
        return {self._name: self._data_key()}

    def read_configuration(self) -> Dict[str, Reading]:
        return self._device._configuration()

    def describe_configuration(self) -> Dict[str, DataKey]:
        return self._device._describe_configuration()

    # ---- moving -----------------------------------------------------------

    def check_value(self, value: Any) -> None:
        """Raise :class:`~duradud.OutOfRangeError` (a ValueError) when ``value``
        is not a target the grating in use can reach, TypeError when it is no number."""
        self._target_nm(value)

    def _target_nm(self, value: Any) -> float:
        v = _number(value, self._name)
        if not math.isfinite(v):
            raise OutOfRangeError("%s: %r %s is not a finite value" % (self._name, value, self._units))
        if self._unit != "nm" and v <= 0:
            raise OutOfRangeError("%s: %r %s is no %s of light; it must be above 0"
                                  % (self._name, value, self._units, self._quantity))
        nm = float(to_nm(v, self._unit))
        mono = self._device.monochromator
        lo, hi = mono.limits
        if not lo <= nm <= hi:
            where = "" if self._unit == "nm" else " (%.2f nm)" % nm
            raise OutOfRangeError("%s: %r %s%s is outside the reach of grating %d (%.2f to %.2f nm)"
                                  % (self._name, value, self._units, where, mono.grating, lo, hi))
        return nm

    def set(self, value: Any) -> MoveStatus:
        """Start a move to ``value`` in this axis' unit and return its status at once.

        A value out of reach raises :class:`~duradud.OutOfRangeError` before
        anything is sent; another operation running raises :class:`~duradud.BusyError`.
        """
        return self._device._move(self, value, self._target_nm(value))

    def stop(self, success: bool = True) -> None:
        """Stop the drive if a move runs. See :meth:`MonochromatorDevice.stop`."""
        self._device.stop(success=success)

    def locate(self) -> Dict[str, float]:
        """``{"setpoint": last target, "readback": where the drive stands}`` in this axis' unit."""
        nm = self._wavelength()
        setpoint = self._device._setpoint_nm
        return {
            "setpoint": from_nm(nm if setpoint is None else setpoint, self._unit),
            "readback": from_nm(nm, self._unit),
        }

    # ---- subscriptions --------------------------------------------------------

    def subscribe(self, function: ReadingCallback) -> None:
        """Call ``function(readings)`` with what ``read()`` gives whenever the
        wavelength changes: at once with the current one, while moving at most
        every 20 ms, and at the end of each move. Runs on a thread of the module's."""
        if not callable(function):
            raise TypeError("%s: the subscriber must be callable" % self._name)

        def on_change(changes: Dict[str, Any]) -> None:
            if "wavelength" in changes:
                function(self._readings(changes["wavelength"], time.time()))

        # The module's first call may come only with the next change.
        function(self.read())
        sid = self._device.monochromator.subscribe(on_change)
        with self._subs_lock:
            self._subs.append((function, sid))

    def clear_sub(self, function: ReadingCallback) -> None:
        """End every subscription of ``function`` made with :meth:`subscribe`."""
        with self._subs_lock:
            gone = [sid for f, sid in self._subs if f == function]
            self._subs = [(f, sid) for f, sid in self._subs if f != function]
        for sid in gone:
            self._device.monochromator.unsubscribe(sid)

    def _clear_all_subs(self) -> None:
        with self._subs_lock:
            gone, self._subs = self._subs, []
        for _, sid in gone:
            self._device.monochromator.unsubscribe(sid)


class MonochromatorDevice(Axis):
    """The monochromator for bluesky: readback in nm, with ``energy`` and
    ``wavenumber`` children. See the module's description.

    ``port=None`` opens the built-in simulated instrument; ``monochromator=``
    wraps an open :class:`~duradud.Monochromator`, which :meth:`close` then
    leaves open. Further keywords (``language``, ``answer_questions``) go to
    the :class:`~duradud.Monochromator` this opens.
    """

    def __init__(self, *, name: str, port: Optional[str] = None,
                 monochromator: Optional[Monochromator] = None, **options: Any) -> None:
        if monochromator is not None and (port is not None or options):
            raise ValueError("give either monochromator= or port= and its options, not both")
        super().__init__(name, "nm", self, None)
        self._owns = monochromator is None
        self._mono = Monochromator(port, **options) if monochromator is None else monochromator
        self._lock = threading.Lock()
        self._moves: List[MoveStatus] = []
        self._setpoint_nm: Optional[float] = None
        self._identity: Optional[Tuple[str, Tuple[str, str]]] = None
        self.energy = Axis(name + "_energy", "eV", self, self)
        self.wavenumber = Axis(name + "_wavenumber", "cm-1", self, self)

    def __enter__(self) -> "MonochromatorDevice":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    @property
    def monochromator(self) -> Monochromator:
        """The :class:`~duradud.Monochromator` underneath."""
        return self._mono

    def close(self) -> None:
        """End the subscriptions; close the monochromator if this device opened it
        (which stops a running move)."""
        for axis in (self, self.energy, self.wavenumber):
            try:
                axis._clear_all_subs()
            except DuradudError:
                pass
        if self._owns:
            self._mono.close()

    # ---- reading ----------------------------------------------------------

    def _readings(self, nm: float, stamp: float) -> Dict[str, Reading]:
        return {
            self._name: {"value": nm, "timestamp": stamp},
            self.energy.name: {"value": from_nm(nm, "eV"), "timestamp": stamp},
            self.wavenumber.name: {"value": from_nm(nm, "cm-1"), "timestamp": stamp},
        }

    def describe(self) -> Dict[str, DataKey]:
        return {
            self._name: self._data_key(),
            self.energy.name: self.energy._data_key(),
            self.wavenumber.name: self.wavenumber._data_key(),
        }

    def _identity_now(self) -> Tuple[str, str]:
        # Serial number and model do not change while the same port stays open.
        mono = self._mono
        port = mono.port
        known = self._identity
        if known is None or known[0] != port:
            info = mono.info()
            known = (port, (str(info.get("serial", "")), str(info.get("model", ""))))
            self._identity = known
        return known[1]

    def _configuration(self) -> Dict[str, Reading]:
        mono = self._mono
        serial, model = self._identity_now()
        number = mono.grating
        gratings = mono.gratings
        grating = gratings[number - 1] if 1 <= number <= len(gratings) else None
        wheel = mono.filter_wheel
        stamp = time.time()
        values = {
            "grating": number,
            "grating_lines_per_mm": grating.lines_per_mm if grating else 0,
            "grating_blaze": grating.blaze_nm if grating else math.nan,
            "speed": mono.speed,
            "exit_port": mono.exit_port,
            "filter_wheel": "none" if wheel is None else ("in use" if wheel else "out of use"),
            "serial_number": serial,
            "model": model,
        }
        return {"%s_%s" % (self._name, k): {"value": v, "timestamp": stamp} for k, v in values.items()}

    def _describe_configuration(self) -> Dict[str, DataKey]:
        source = "duradud:%s:" % (self._mono.port,)
        keys = {
            "grating": ("integer", None),
            "grating_lines_per_mm": ("integer", "1/mm"),
            "grating_blaze": ("number", "nm"),
            "speed": ("integer", None),
            "exit_port": ("integer", None),
            "filter_wheel": ("string", None),
            "serial_number": ("string", None),
            "model": ("string", None),
        }
        out: Dict[str, DataKey] = {}
        for k, (dtype, units) in keys.items():
            key: DataKey = {"source": source + k, "dtype": dtype, "shape": []}
            if units:
                key["units"] = units
            out["%s_%s" % (self._name, k)] = key
        return out

    # ---- moving -----------------------------------------------------------

    def _move(self, axis: Axis, value: Any, target_nm: float) -> MoveStatus:
        mono = self._mono
        unit = axis._unit
        status = MoveStatus("%s to %s %s" % (axis.name, value, axis._units), float(value), unit, target_nm)
        with self._lock:
            ours = any(not s.done for s in self._moves)
        if ours or mono.busy:
            # The monochromator would refuse it too, but only later, in the status.
            raise BusyError("%s: another operation is running; stop it or wait for its end" % axis.name)
        if mono.connected:
            nm = mono.wavelength
            if abs(nm - target_nm) < _SAME_PLACE_NM:
                # The readback already says the drive stands there.
                self._setpoint_nm = target_nm
                status._finish(True, None, from_nm(nm, unit))
                return status
        # Listed before it starts, so that a stop that comes while it starts
        # knows whether it asked for success.
        with self._lock:
            self._moves = [s for s in self._moves if not s.done]
            self._moves.append(status)
        try:
            inner = mono.move_to(value, unit, wait=False)
        except BaseException:
            with self._lock:
                self._moves.remove(status)
            raise
        with self._lock:
            previous, self._setpoint_nm = self._setpoint_nm, target_nm
        inner.add_callback(lambda st: self._settle(status, st, previous))
        return status

    def _settle(self, status: MoveStatus, inner: Any, previous: Optional[float]) -> None:
        """Ends ``status`` from the outcome of the monochromator's own status."""
        exc = inner.exception
        if callable(exc):
            exc = exc()
        if isinstance(exc, BusyError):
            # Refused before it began: the setpoint stays what it was.
            with self._lock:
                if self._setpoint_nm == status._target_nm:
                    self._setpoint_nm = previous
        stopped = bool(getattr(inner, "stopped", False)) or isinstance(exc, StoppedError)
        reached = inner.value
        if reached is None:
            try:
                reached = self._mono.wavelength
            except DuradudError:
                reached = math.nan
        value = from_nm(reached, status.unit)
        with self._lock:
            stop_ok = status._stop_asked and not status._stop_fails
            if status in self._moves:
                self._moves.remove(status)
        if inner.success:
            status._finish(True, None, value)
        elif stopped and (exc is None or isinstance(exc, StoppedError)):
            if stop_ok:
                status._finish(True, None, value)
            else:
                status._finish(False, exc or StoppedError(
                    "%s was stopped at %.2f nm, short of its target" % (status._description, reached)), value)
        else:
            status._finish(False, exc or DuradudError("%s failed" % status._description), value)

    def stop(self, success: bool = True) -> None:
        """Stop the drive if it moves; nothing at all on a standing drive.

        With ``success=True`` (what the RunEngine calls at the end of a run and
        when it pauses) a move this stops ends its status successfully where
        the drive stood; with ``success=False`` the status fails with
        :class:`~duradud.StoppedError`.
        """
        with self._lock:
            running = [s for s in self._moves if not s.done]
            for s in running:
                s._stop_asked = True
                if not success:
                    s._stop_fails = True
        if running or self._mono.busy:
            self._mono.stop()
