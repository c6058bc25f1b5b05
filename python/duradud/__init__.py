"""Scripting a motor-driven grating monochromator.

>>> import duradud
>>> with duradud.Monochromator() as mono:      # no port: the built-in simulated instrument
...     mono.wavelength = 500                   # nm; blocks until the drive stands
...     print(mono.wavelength, mono.energy, mono.wavenumber)

Main names:

Monochromator   the instrument: moves, settings, backup files, change subscriptions
Status          what ``move_to(..., wait=False)`` and ``home(wait=False)`` return
Grating         one entry of ``Monochromator.gratings``
to_nm, from_nm  unit conversions between nm, eV and cm-1
raman_shift, raman_to_nm  Raman shift in cm-1 from an excitation line
DuradudError    base of the exceptions: NotConnectedError (PortNotFoundError,
                PortPermissionError, InstrumentMovingError), BusyError, OutOfRangeError,
                InstrumentError, StoppedError

The component's information messages go to the ``logging`` logger "duradud"
(which has a NullHandler: nothing is printed unless the script configures logging).
"""

import logging as _logging

from . import _duradud
from .errors import (BusyError, DuradudError, InstrumentError, NotConnectedError, OutOfRangeError,
                     InstrumentMovingError, PortNotFoundError, PortPermissionError, StoppedError)
from .monochromator import Component, Grating, Monochromator, from_nm, raman_shift, raman_to_nm, to_nm
from .status import Status

__version__: str = _duradud.__version__

_logging.getLogger("duradud").addHandler(_logging.NullHandler())

__all__ = [
    "Monochromator",
    "Status",
    "Grating",
    "Component",
    "to_nm",
    "from_nm",
    "raman_shift",
    "raman_to_nm",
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
