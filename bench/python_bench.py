#!/usr/bin/python3
"""Measures of the Python module against the built-in simulated instrument.

  1. a property read (mono.wavelength) while the drive moves   goal: median < 20 us
  2. mono.stop() from another thread to "*" on the wire         goal: median < 2 ms
  3. a 500 nm move (500 -> 1000 nm) through Python versus the
     same move through `duradud goto`                           goal: ratio <= 1.02
  4. mono.stop() to the return of a blocking move_to when the
     instrument fell silent once the move began (worst round)   goal: <= 3 s

Run with Debian's interpreter from the source tree after a build:

  /usr/bin/python3 bench/python_bench.py [--build build/ci] [--rounds N]

The times on the wire come from the traffic log ($DURADUD_TRACE), whose clock
is the monotonic clock Python's time.monotonic() reads.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

GOAL_READ_S = 20e-6
GOAL_STOP_S = 2e-3
GOAL_RATIO = 1.02
GOAL_SILENT_S = 3.0


def parse_trace(path):
    """[(time, direction, text)] of a traffic log."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^(\d+\.\d+) ([<>]) (.*)$", line.rstrip("\n"))
            if m:
                out.append((float(m.group(1)), m.group(2), m.group(3)))
    return out


def move_on_wire(path):
    """Seconds from the run command to the last byte of the move's read-backs
    (up to the close that follows), for the last move in the log."""
    t = parse_trace(path)
    starts = [i for i, (_, d, s) in enumerate(t) if d == ">" and s.startswith("B")]
    if not starts:
        raise RuntimeError("no move in %s" % path)
    i0 = starts[-1]
    end = t[i0][0]
    for when, d, s in t[i0 + 1:]:
        if d == ">" and s == "T\\r":  # the close
            break
        if d == "<":
            end = when
    return end - t[i0][0]


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]


def fmt_us(s):
    return "%9.2f us" % (s * 1e6)


def under_way(mono):
    """An event set once the drive is seen moving (1 nm away from where it stood)."""
    ev = threading.Event()
    state = {"busy": False}
    start = mono.wavelength

    def on_change(c):
        state["busy"] = c.get("busy", state["busy"])
        if state["busy"] and abs(c.get("wavelength", start) - start) > 1:
            ev.set()

    return ev, mono.subscribe(on_change)


def bench_reads(duradud, tmp, reads):
    os.environ["DURADUD_TRACE"] = os.path.join(tmp, "reads.trace")
    with duradud.Monochromator(language="en") as mono:
        ev, sid = under_way(mono)
        st = mono.move_to(1200, wait=False)
        ev.wait(30)
        samples = []
        grating = []
        clock = time.perf_counter_ns
        while mono.busy and len(samples) < reads:
            t0 = clock()
            mono.wavelength
            t1 = clock()
            mono.grating
            t2 = clock()
            samples.append((t1 - t0) * 1e-9)
            grating.append((t2 - t1) * 1e-9)
        mono.unsubscribe(sid)
        mono.stop()
        st.exception(30)
    return samples, grating


def bench_stop(duradud, tmp, rounds):
    trace = os.path.join(tmp, "stop.trace")
    os.environ["DURADUD_TRACE"] = trace
    lat = []
    with duradud.Monochromator(language="en") as mono:
        mono.speed = 255
        go = threading.Event()
        called = []
        quit_ = [False]

        def stopper():
            while True:
                go.wait()
                go.clear()
                if quit_[0]:
                    return
                called.append(time.monotonic())
                mono.stop()

        th = threading.Thread(target=stopper, daemon=True)
        th.start()
        for r in range(rounds):
            ev, sid = under_way(mono)
            target = 1200 if mono.wavelength < 750 else 300
            st = mono.move_to(target, wait=False)
            ev.wait(30)
            # Somewhere in the move, not only at its start.
            time.sleep(0.02 + 0.01 * (r % 5))
            go.set()
            st.exception(30)
            mono.unsubscribe(sid)
            t0 = called[-1]
            stars = [w for w, d, s in parse_trace(trace) if d == ">" and s.startswith("*") and w >= t0 - 1e-6]
            if not stars:
                print("round %d: no stop on the wire" % r, file=sys.stderr)
                continue
            lat.append(stars[0] - t0)
        quit_[0] = True
        go.set()
        th.join()
    return lat


def bench_move(duradud, tmp, cli, rounds):
    py_wall, py_wire, cli_wire, cli_wall = [], [], [], []
    for r in range(rounds):
        # Each run starts a fresh built-in instrument at its power-on wavelength, 500 nm.
        trace = os.path.join(tmp, "py_move_%d.trace" % r)
        os.environ["DURADUD_TRACE"] = trace
        with duradud.Monochromator(language="en") as mono:
            assert abs(mono.wavelength - 500) < 0.05, mono.wavelength
            t0 = time.perf_counter()
            mono.move_to(1000)
            py_wall.append(time.perf_counter() - t0)
        py_wire.append(move_on_wire(trace))

        trace = os.path.join(tmp, "cli_move_%d.trace" % r)
        env = dict(os.environ, DURADUD_TRACE=trace)
        env.pop("DURADUD_SIM_STATE", None)
        t0 = time.perf_counter()
        subprocess.run([cli, "--lang", "en", "goto", "1000"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        cli_wall.append(time.perf_counter() - t0)
        cli_wire.append(move_on_wire(trace))
    return py_wall, py_wire, cli_wire, cli_wall


def bench_silent(duradud, tmp, sim, rounds):
    """Seconds from stop() to the return of a blocking move_to, against an
    instrument that answers nothing once the move's command came."""
    out = []
    for r in range(rounds):
        link = os.path.join(tmp, "silent%d" % r)
        proc = subprocess.Popen([sim, "--state", os.path.join(tmp, "silent%d.state" % r), "--link", link,
                                 "--silent-after", "B"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            if not proc.stdout.readline().startswith("DEVICE "):
                raise RuntimeError("the simulated instrument did not start")
            with duradud.Monochromator(link, language="en") as mono:
                returned = []

                def mover():
                    try:
                        mono.move_to(1200)
                    except duradud.DuradudError:
                        pass
                    returned.append(time.monotonic())

                th = threading.Thread(target=mover)
                th.start()
                # Into the silence: the stream never comes, nor any reply after it.
                time.sleep(0.5 + 0.5 * (r % 4))
                t0 = time.monotonic()
                mono.stop()
                th.join(60)
                if th.is_alive() or not returned:
                    print("round %d: move_to did not return within 60 s of the stop" % r, file=sys.stderr)
                    out.append(60.0)
                    continue
                out.append(returned[0] - t0)
        finally:
            proc.kill()
            proc.wait()
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(here, "..", "build", "ci"), help="build tree")
    ap.add_argument("--reads", type=int, default=20000)
    ap.add_argument("--stops", type=int, default=30)
    ap.add_argument("--moves", type=int, default=3)
    ap.add_argument("--silent", type=int, default=4, help="rounds against a silent instrument")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    sys.path.insert(0, os.path.join(build, "python"))
    import duradud

    cli = os.path.join(build, "apps", "duradud")
    sim = os.path.join(build, "sim", "duradud-sim")
    os.environ.pop("DURADUD_SIM_STATE", None)
    os.environ.pop("DURADUD_SIM_TIME_SCALE", None)  # the instrument at its real pace
    print("duradud from %s, Python %s" % (os.path.dirname(duradud.__file__), sys.version.split()[0]))

    with tempfile.TemporaryDirectory() as tmp:
        reads, greads = bench_reads(duradud, tmp, a.reads)
        med = statistics.median(reads)
        print("\n1. mono.wavelength while moving, %d reads" % len(reads))
        print("   median %s  p95 %s  max %s" % (fmt_us(med), fmt_us(pct(reads, 0.95)), fmt_us(max(reads))))
        print("   (mono.grating, a dict of the whole state: median %s)" % fmt_us(statistics.median(greads)))
        print("   median / goal (20 us): %.3f  %s" % (med / GOAL_READ_S, "ok" if med < GOAL_READ_S else "MISSED"))

        lat = bench_stop(duradud, tmp, a.stops)
        med = statistics.median(lat)
        print("\n2. mono.stop() from another thread to \"*\" on the wire, %d rounds" % len(lat))
        print("   min %s  median %s  p95 %s  max %s" % (fmt_us(min(lat)), fmt_us(med), fmt_us(pct(lat, 0.95)),
                                                        fmt_us(max(lat))))
        print("   median / goal (2 ms): %.3f  %s" % (med / GOAL_STOP_S, "ok" if med < GOAL_STOP_S else "MISSED"))

        py_wall, py_wire, cli_wire, cli_wall = bench_move(duradud, tmp, cli, a.moves)
        pw, pr, cr = statistics.median(py_wall), statistics.median(py_wire), statistics.median(cli_wire)
        print("\n3. 500 -> 1000 nm, %d runs each (medians)" % len(py_wall))
        print("   Python move_to, call to return:      %8.3f s" % pw)
        print("   Python, run command to last reply:   %8.3f s" % pr)
        print("   duradud goto, run command to last reply: %8.3f s  (whole process %.3f s)"
              % (cr, statistics.median(cli_wall)))
        ratio = pw / cr
        print("   ratio Python call / goto on the wire: %.4f  (on the wire alone: %.4f)  %s"
              % (ratio, pr / cr, "ok" if ratio <= GOAL_RATIO else "MISSED"))

        silent = bench_silent(duradud, tmp, sim, a.silent)
        worst = max(silent)
        print("\n4. stop() to the return of a blocking move_to, silent instrument, %d rounds" % len(silent))
        print("   median %.3f s  worst %.3f s" % (statistics.median(silent), worst))
        print("   worst / goal (3 s): %.3f  %s" % (worst / GOAL_SILENT_S, "ok" if worst <= GOAL_SILENT_S else "MISSED"))


if __name__ == "__main__":
    main()
