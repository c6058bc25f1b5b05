"""What the device needs from the ``duradud`` module, in one place."""

import duradud

HC_EV_NM = 1239.8419843320026


def open(port, language, on_change):
    mono = duradud.Monochromator(port, language=language or "en")
    mono.subscribe(lambda *_: on_change())
    return mono


def close(mono):
    try:
        mono.close()
    except Exception:
        pass


def text_of(e):
    return str(e) or type(e).__name__


def not_operable(mono):
    """Why a connected instrument cannot work as asked, or None."""
    if not installed(mono):
        return "The instrument has no parameters stored"
    return None


def lost(mono):
    return None


def busy(mono):
    return False


def wavelength(mono):
    return float(mono.wavelength)


def energy_of(nm):
    return HC_EV_NM / nm if nm > 0 else float("inf")


def wavenumber_of(nm):
    return 1e7 / nm if nm > 0 else float("inf")


def nm_from_energy(ev):
    return HC_EV_NM / ev


def nm_from_wavenumber(k):
    return 1e7 / k


def position(mono):
    return int(mono.position)


def grating(mono):
    return int(mono.grating)


def speed(mono):
    return int(mono.speed)


def exit_port(mono):
    return int(mono.exit_port)


def filter_wheel(mono):
    return bool(mono.filter_wheel)


def limits(mono):
    return tuple(mono.limits)


def installed(mono):
    return [i + 1 for i, g in enumerate(mono.gratings) if g["installed"]]


def grating_table(mono):
    return [[g["lines_per_mm"], g["blaze_nm"], 1.0 if g["installed"] else 0.0] for g in mono.gratings]


def model(mono):
    return str(mono.info()["model"])


def serial_number(mono):
    return str(mono.info()["serial"])


def move(mono, nm):
    mono.move_to(nm, wait=True)


def stop(mono):
    mono.stop()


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
