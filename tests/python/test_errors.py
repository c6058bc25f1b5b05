"""Exceptions, files, ports and the interface by name."""

import logging
import os
import subprocess
import sys

import pytest

import duradud


def test_exception_classes_form_one_family():
    for cls in (duradud.NotConnectedError, duradud.BusyError, duradud.OutOfRangeError, duradud.InstrumentError,
                duradud.StoppedError, duradud.PortNotFoundError, duradud.PortPermissionError):
        assert issubclass(cls, duradud.DuradudError)
    assert issubclass(duradud.OutOfRangeError, ValueError)
    assert issubclass(duradud.PortNotFoundError, FileNotFoundError)
    assert issubclass(duradud.PortPermissionError, PermissionError)


def test_the_cause_of_an_open_failure_is_kept(tmp_path):
    missing = str(tmp_path / "ttyNONE")
    with pytest.raises(FileNotFoundError) as e:
        duradud.Monochromator(missing, language="en")
    assert isinstance(e.value, duradud.NotConnectedError)
    assert str(e.value) == "no such port %s: No such file or directory" % missing
    assert e.value.filename == missing and e.value.errno == 2
    if os.geteuid() != 0:  # root may open anything
        locked = tmp_path / "ttyLOCKED"
        locked.write_text("")
        locked.chmod(0)
        with pytest.raises(PermissionError, match="permission denied on"):
            duradud.Monochromator(str(locked), language="en")


def test_not_connected_until_connect_and_after_close(sim_env):
    m = duradud.Monochromator(connect=False)
    try:
        assert not m.connected
        with pytest.raises(duradud.NotConnectedError):
            m.wavelength = 520
        m.connect()
        assert m.connected and m.wavelength == pytest.approx(500, abs=0.02)
    finally:
        m.close()
    assert not m.connected
    with pytest.raises(duradud.NotConnectedError):
        m.grating = 2
    m.close()  # again: nothing happens
    with m:  # the context manager connects again
        assert m.connected


def test_busy_while_another_operation_runs(mono, moving):
    mv = moving(mono)
    st = mono.move_to(1100, wait=False)
    mv.wait()
    for attempt in (lambda: mono.move_to(600), lambda: setattr(mono, "grating", 2),
                    lambda: mono.component.ChangeRunSpeed(7)):
        with pytest.raises(duradud.BusyError):
            attempt()
    # Reads go on while it moves.
    assert 500 < mono.wavelength <= 1100
    assert mono.component.IntCurrentGrating == 1
    mono.stop()
    assert isinstance(st.exception(timeout=30), duradud.StoppedError) and st.stopped


def test_instrument_error_carries_the_components_text(mono, tmp_path):
    bad = tmp_path / "broken.bak"
    bad.write_text("not a backup file\n")
    before = len(mono.wire.sent())
    with pytest.raises(duradud.InstrumentError) as e:
        mono.load(bad)
    assert str(e.value) == "The file format is not correct."
    assert len(mono.wire.sent()) == before  # nothing went to the instrument


def test_file_problems_are_os_errors(mono, tmp_path):
    before = len(mono.wire.sent())
    with pytest.raises(FileNotFoundError):
        mono.load(tmp_path / "missing.bak")
    with pytest.raises(IsADirectoryError):
        mono.load(tmp_path)
    with pytest.raises(FileNotFoundError):
        mono.save(tmp_path / "no such folder" / "x.bak")
    with pytest.raises(IsADirectoryError):
        mono.save(tmp_path)
    assert len(mono.wire.sent()) == before


# Every parameter the backup file holds, as info() names it.
STORED = ["serial", "model", "exit_type", "total_steps", "grating_count", "grating_desk", "filter_status",
          "filter_count", "filter_zero", "filter_total_steps", "filters_in_use", "mirror_anchor", "power_on_mode",
          "power_on_position", "exit_switch_wavelength_nm"] + [
    "grating%d_%s" % (n, k) for n in (1, 2, 3) for k in ("installed", "lines", "factor", "zero", "blaze",
                                                          "switch_position")]


def test_save_load_round_trip(mono, tmp_path, caplog):
    path = tmp_path / "backup.bak"
    mono.save(path)
    assert path.stat().st_size > 0
    first = path.read_bytes()
    before = mono.info()
    # Stored parameters changed in between: the load must put them back.
    mono.component.SetDoubleOutSwitchWL(650.0)
    mono.component.ChangePowerOnWaveL(0, 400.0, 600.0, 800.0, 2, 700.0)
    changed = mono.info()
    assert {k for k in STORED if changed[k] != before[k]} >= {"power_on_mode", "power_on_position",
                                                               "exit_switch_wavelength_nm", "grating1_switch_position"}
    with caplog.at_level(logging.INFO, logger="duradud"):
        mono.load(path)
    # The success box became a log line, not an exception.
    assert "Parameters recovered successfully." in caplog.messages
    after = mono.info()
    assert {k: after[k] for k in STORED} == {k: before[k] for k in STORED}
    mono.save(path)
    assert path.read_bytes() == first


def test_two_objects_on_one_port(mono):
    with pytest.raises(duradud.NotConnectedError, match="already in use") as e:
        duradud.Monochromator(mono.port)
    assert mono.port in str(e.value)
    # From another process the port's own exclusive use refuses it.
    child = subprocess.run(
        [sys.executable, "-c", "import sys, duradud\n"
         "try:\n    duradud.Monochromator(sys.argv[1], language='en')\n"
         "except duradud.NotConnectedError as e:\n    print('REFUSED', e)\n", mono.port],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p)),
        capture_output=True, text=True, timeout=60)
    assert child.stdout.strip() == "REFUSED port %s is in use by another program" % mono.port, \
        child.stdout + child.stderr
    # The first one is untouched.
    mono.wavelength = 510
    assert mono.wavelength == pytest.approx(510, abs=0.02)


def test_component_members_by_name(mono):
    c = mono.component
    names = set(dir(c))
    assert {"StartRun", "StopRun", "SpecOpen", "SetNewGrating", "SetFilterStartWavelen", "ID", "IntLanguage",
            "StrEdition", "GetDoubleOutSwitchStatus", "StopDelay"} <= names
    assert c.IntCurrentGrating == mono.grating
    assert c.BlnConnectStatus is True
    assert c.BlnGratingStatus(0) is True
    assert c.DblCurrentWaveL == pytest.approx(mono.wavelength)
    assert c.StrSpecNo == "501001"
    assert c.ID == 0
    with pytest.raises(duradud.InstrumentError, match="382"):
        c.ID = 7  # the component's own rule: not at run time
    c.SetLimit(True)
    c.StartRun(520.5)
    assert mono.wavelength == pytest.approx(520.5, abs=0.02)
    assert c.DblPosToWaveL(1, mono.position) == pytest.approx(520.5, abs=0.02)
    with pytest.raises(AttributeError):
        c.NoSuchMember
    with pytest.raises(AttributeError):
        c.IntLanguage
    with pytest.raises(ValueError):
        c.ChangeGrating()  # wrong number of arguments
    with pytest.raises(ValueError):
        c.ChangeGrating("two")


def test_help_reads_well():
    doc = duradud.Monochromator.__doc__
    assert "simulated" in doc and "Ctrl-C" in doc
    for name in ("move_to", "stop", "scan", "subscribe", "save", "load", "info", "home", "connect", "close"):
        assert getattr(duradud.Monochromator, name).__doc__, name
    for name in ("wavelength", "energy", "wavenumber", "grating", "speed", "exit_port", "filter_wheel",
                 "gratings", "limits", "position"):
        assert getattr(duradud.Monochromator, name).__doc__, name
    for name in duradud.__all__:
        assert getattr(duradud, name).__doc__, name


def test_a_line_lost_mid_move_is_no_success(tmp_path, moving):
    program = os.environ.get("DURADUD_SIM")
    if not program:
        pytest.skip("DURADUD_SIM not set")
    link = str(tmp_path / "ttyDD")
    sim = subprocess.Popen([program, "--state", str(tmp_path / "sim.state"), "--link", link],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        assert sim.stdout.readline().startswith("DEVICE ")
        with duradud.Monochromator(link, language="en") as m:
            mv = moving(m)
            st = m.move_to(900, wait=False)
            mv.wait()
            sim.kill()
            with pytest.raises(duradud.NotConnectedError):
                st.wait(timeout=60)
            assert st.done and not st.success
            assert not m.connected
    finally:
        sim.kill()
        sim.wait()
