"""Tango device server for a DuraDud monochromator.

The device class :class:`DuraDudMonochromator` runs one instrument through the
``duradud`` Python module; :func:`main` is the ``duradud-tango`` entry point.
"""

from .device import DuraDudMonochromator
from .server import main

__all__ = ["DuraDudMonochromator", "main"]
