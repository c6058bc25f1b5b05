"""What the device needs from the ``duradud`` module, in one place."""

import math
import os
import time

import duradud

LINE_LOST = "Not connected: the line to the instrument was lost."


def open(port, language, on_change):
    """A connected Monochromator and its identity; raises with the component's words."""
    mono = duradud.Monochromator(port, language=language or "en", connect=False)
    try:
        mono.subscribe(lambda _changes: on_change())
        mono.connect()
        info = mono.info()
    except BaseException:
        close(mono)
        raise
    identity = {"model": str(info.get("model", "")), "serial": str(info.get("serial", ""))}
    return mono, identity


def close(mono):
    try:
        mono.close()
    except Exception:
        pass


def text_of(e):
    return str(e) or type(e).__name__


def reason_of(e):
    """The Tango error reason for an error of the module."""
    for cls, reason in ((duradud.BusyError, "DuraDud_Busy"), (duradud.OutOfRangeError, "DuraDud_OutOfRange"),
                        (duradud.NotConnectedError, "DuraDud_NotConnected"),
                        (getattr(duradud, "StoppedError", ()), "DuraDud_Stopped"), (OSError, "DuraDud_File"),
                        (ValueError, "DuraDud_Refused")):
        if cls and isinstance(e, cls):
            return reason
    return "DuraDud_Failed"


def still_moving(e, port):
    """Why the instrument cannot be opened yet when it still streams a move it was
    given before this connection (it answers once the drive stands); else None."""
    if isinstance(e, duradud.InstrumentMovingError):
        return text_of(e)
    if port and isinstance(e, duradud.NotConnectedError) and _progress_arrives(port):
        return f"The instrument on {port} is still moving (its progress is arriving)"
    return None


# A move's progress: one signed step count per byte, at most 64 steps each, never 0
# (0 starts the end reply).
_STEP_BYTES = frozenset(range(1, 65)) | frozenset(range(192, 256))


def _progress_arrives(port, listen=0.5):
    """Whether the bytes arriving on port for a moment are all a move's progress.

    Asked after an open found no answer: a drive still running a move it was given
    before (a server restarted mid-move) answers only once it stands.
    """
    import select
    import termios

    try:
        fd = os.open(port, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        try:
            # The line's own settings: 9600 baud, 8 bits, raw.
            attrs = termios.tcgetattr(fd)
            attrs[0] = 0
            attrs[1] = 0
            attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
            attrs[3] = 0
            attrs[4] = attrs[5] = termios.B9600
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
        except termios.error:
            pass
        got = b""
        deadline = time.monotonic() + listen
        while True:
            rest = deadline - time.monotonic()
            if rest <= 0:
                break
            ready, _, _ = select.select([fd], [], [], rest)
            if ready:
                try:
                    got += os.read(fd, 256)
                except BlockingIOError:
                    pass
                except OSError:
                    break
        return len(got) >= 3 and all(b in _STEP_BYTES for b in got)
    finally:
        os.close(fd)


def not_operable(mono):
    """Why a connected instrument cannot work as asked, or None."""
    if mono.connected and not installed(mono):
        return "The instrument has no parameters stored: no grating is installed"
    return None


def lost(mono):
    """Why the instrument cannot be reached, or None."""
    return None if mono.connected else LINE_LOST


def busy(mono):
    return mono.busy


def wavelength(mono):
    return float(mono.wavelength)


def energy_of(nm):
    return duradud.from_nm(nm, "eV")


def wavenumber_of(nm):
    return duradud.from_nm(nm, "cm-1")


def nm_from_energy(ev):
    return duradud.to_nm(ev, "eV")


def nm_from_wavenumber(k):
    return duradud.to_nm(k, "cm-1")


def position(mono):
    return int(mono.position)


def grating(mono):
    return int(mono.grating)


def speed(mono):
    return int(mono.speed)


def exit_port(mono):
    return int(mono.exit_port)


def filter_wheel(mono):
    """True or False; None when the instrument has no wheel."""
    return mono.filter_wheel


def limits(mono):
    """(lowest, highest) target in nm on the grating in use; None when it has no reach."""
    lo, hi = mono.limits
    if not (math.isfinite(lo) and math.isfinite(hi)) or hi <= lo:
        return None
    return float(lo), float(hi)


def installed(mono):
    return [g.number for g in mono.gratings if g.installed]


def grating_table(mono):
    rows = [[float(g.lines_per_mm), float(g.blaze_nm), 1.0 if g.installed else 0.0] for g in mono.gratings]
    while len(rows) < 3:
        rows.append([0.0, 0.0, 0.0])
    return rows


def start_move(mono, nm, on_end):
    """Starts a move and returns at once; on_end(error or None) when it has ended.

    The module refuses a target out of reach or a busy or lost instrument here,
    before anything is sent.
    """
    status = mono.move_to(nm, wait=False)
    # A move the Stop command ended is no failure of the device.
    status.add_callback(lambda st: on_end(None if st.stopped else st.exception()))


def stop(mono):
    """Stops the drive; returns the module's words when the stop was refused, else None."""
    if mono.stop() == "refused":
        return ("the stop was refused: the drive cannot stop during a grating change or "
                "re-anchoring (a second stop stops it)")
    return None


def home(mono):
    mono.home()


def set_grating(mono, n):
    mono.grating = n


def set_speed(mono, level):
    mono.speed = level


def set_exit_port(mono, port):
    mono.exit_port = port


def set_filter_wheel(mono, on):
    mono.filter_wheel = on


def save(mono, path):
    mono.save(path)


def load(mono, path):
    mono.load(path)


def refresh(mono):
    mono.refresh()


def identity(mono):
    info = mono.info()
    return {"model": str(info.get("model", "")), "serial": str(info.get("serial", ""))}
