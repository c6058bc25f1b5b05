"""Exceptions raised by :mod:`duradud`.

Every exception carries the component's own message text where it gave one
(in the language the monochromator was opened with), so that what a script
prints is what the instrument's window would have shown.
"""

from __future__ import annotations

from typing import Any, Iterable, List, Optional, Tuple

__all__ = [
    "DuradudError",
    "NotConnectedError",
    "BusyError",
    "OutOfRangeError",
    "InstrumentError",
    "StoppedError",
    "PortNotFoundError",
    "PortPermissionError",
    "InstrumentMovingError",
]


class DuradudError(Exception):
    """Base class of every error of the duradud package.

    ``messages`` holds every message the component showed during the failed
    operation as ``(text, failure)`` pairs; ``str(error)`` is the one that
    reports the failure. ``status`` is the :class:`~duradud.Status` of the
    move or re-anchoring the error ended, where there was one.
    """

    def __init__(self, *args: Any, messages: Iterable[Tuple[str, bool]] = (), status: Optional[Any] = None) -> None:
        super().__init__(*args)
        self.messages: List[Tuple[str, bool]] = list(messages)
        self.status = status


class NotConnectedError(DuradudError):
    """The monochromator is not connected (never connected, closed, the line
    went away) or the connection could not be made."""


class _PortError(NotConnectedError):
    # Made as OSError(errno, text, device): the text alone is the message.
    def __str__(self) -> str:
        return str(getattr(self, "strerror", None) or super().__str__())


class PortNotFoundError(_PortError, FileNotFoundError):
    """The serial device named as the port does not exist (also a
    :class:`FileNotFoundError`; ``filename`` is the device)."""


class PortPermissionError(_PortError, PermissionError):
    """This process may not read and write the serial device (also a
    :class:`PermissionError`); the message says what to do about it."""


class InstrumentMovingError(NotConnectedError):
    """The instrument is still running a move it was given before this
    connection (its progress arrives instead of an answer); it answers once
    the drive stands, so try again then."""


class BusyError(DuradudError):
    """Another operation (a move, a grating change, a re-anchoring) is running;
    the call was refused rather than ignored. Wait for the other operation or
    call :meth:`Monochromator.stop`."""


class OutOfRangeError(DuradudError, ValueError):
    """A value the instrument cannot take: a wavelength outside the reach of
    the grating in use, a grating that is not installed, a speed or exit port
    out of range. Raised before anything is sent to the instrument."""


class InstrumentError(DuradudError):
    """The instrument or the component reported a failure (an error reply, a
    refused setting, a lost line during the operation, a failed save or load,
    a drive that stands short of its target with nobody having stopped it)."""


class StoppedError(DuradudError):
    """The operation was stopped (``stop()``, Ctrl-C, a shutdown) before the
    drive reached its target; the drive stands where the stop left it."""
