"""Target ranges: the operator's limits, the grating's reach and the sign, in every unit.

The operator narrows the range through the attribute configuration (min_value,
max_value) of Wavelength, Energy or Wavenumber. The device writes the allowed
range back into all three, so the configuration it finds later holds its own
values; an end that differs from what it wrote was changed by someone else and
becomes the operator's limit on that end. The operator's limits are kept in nm,
apart from the reach, so that a grating change or a restart never widens them.
"""

import math

from . import link

# Energy and wave number have no finite value at zero order: their range ends at
# the smallest wavelength the instrument resolves.
SMALLEST_NM = 0.01

UNITS = ("Wavelength", "Energy", "Wavenumber")
UNIT_TEXT = {"Wavelength": "nm", "Energy": "eV", "Wavenumber": "1/cm"}


def to_nm(name, v):
    if name == "Wavelength":
        return v
    if name == "Energy":
        return link.nm_from_energy(v)
    return link.nm_from_wavenumber(v)


def from_nm(name, nm):
    if name == "Wavelength":
        return nm
    if name == "Energy":
        return link.energy_of(nm)
    return link.wavenumber_of(nm)


def allowed_nm(reach, operator, allow_negative):
    """(lo, hi) in nm a target must lie in; lo > hi when nothing is allowed."""
    lo, hi = reach
    op_lo, op_hi = operator
    if op_lo is not None:
        lo = max(lo, op_lo)
    if op_hi is not None:
        hi = min(hi, op_hi)
    if not allow_negative:
        lo = max(lo, 0.0)
    return lo, hi


def in_unit(name, nm_range):
    """(min, max) of attribute name for an nm range; None when it holds no target of that unit."""
    lo, hi = nm_range
    if name == "Wavelength":
        return (lo, hi) if lo <= hi else None
    lo = max(lo, SMALLEST_NM)
    if lo > hi:
        return None
    # Energy and wave number fall as the wavelength grows.
    return from_nm(name, hi), from_nm(name, lo)


def operator_change(name, end, value):
    """(index in the nm pair, nm value or None) for an end of an attribute's range set by someone else."""
    if name == "Wavelength":
        return (0 if end == "min" else 1), value
    nm = None if value is None or not value > 0 else to_nm(name, value)
    # A lower energy is a longer wavelength.
    return (1 if end == "min" else 0), nm


def same(a, b):
    if a is None or b is None:
        return a is None and b is None
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)


def text_of_range(name, r):
    unit = UNIT_TEXT[name]
    return f"{r[0]:.6g} to {r[1]:.6g} {unit}"


def parse(values):
    """The operator's (lo, hi) in nm from the stored property; None when it was never stored."""
    if values is None:
        return None
    out = []
    for v in (list(values) + ["", ""])[:2]:
        try:
            out.append(float(v) if str(v).strip() else None)
        except ValueError:
            out.append(None)
    return tuple(out)


def unparse(operator):
    return ["" if v is None else repr(float(v)) for v in operator]
