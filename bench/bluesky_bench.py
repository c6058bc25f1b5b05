#!/usr/bin/python3
"""Measures of the bluesky device against the built-in simulated instrument.

  1. set() of the wavelength the drive stands at, to its status done   goal: median < 1 ms
  2. read() (wavelength, energy and wavenumber), standing and while
     the drive moves                                                   goal: median < 20 us

Run with Debian's interpreter from the source tree after a build:

  /usr/bin/python3 bench/bluesky_bench.py [--build build/ci] [--sets N] [--reads N]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

GOAL_SET_S = 1e-3
GOAL_READ_S = 20e-6


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * (len(v) - 1) + 0.5))]


def fmt_us(s):
    return "%9.2f us" % (s * 1e6)


def report(title, samples, goal, goal_text):
    med = statistics.median(samples)
    print("\n%s, %d rounds" % (title, len(samples)))
    print("   min %s  median %s  p95 %s  max %s" % (fmt_us(min(samples)), fmt_us(med),
                                                    fmt_us(pct(samples, 0.95)), fmt_us(max(samples))))
    print("   median / goal (%s): %.4f  %s" % (goal_text, med / goal, "ok" if med < goal else "MISSED"))


def bench_set(dev, rounds):
    clock = time.perf_counter
    out = []
    for _ in range(rounds):
        target = dev.monochromator.wavelength
        t0 = clock()
        st = dev.set(target)
        while not st.done:
            st.exception(timeout=None)
        t1 = clock()
        if not st.success:
            raise RuntimeError("a 0 nm move failed: %r" % (st,))
        out.append(t1 - t0)
    return out


def bench_read(dev, rounds):
    clock = time.perf_counter
    out = []
    for _ in range(rounds):
        t0 = clock()
        dev.read()
        out.append(clock() - t0)
    return out


def bench_read_moving(dev, rounds):
    """Reads while the drive runs back and forth over 100 nm."""
    mono = dev.monochromator
    clock = time.perf_counter
    out = []
    start = mono.wavelength
    targets = [start + 100, start]
    k = 0
    while len(out) < rounds:
        st = dev.set(targets[k % 2])
        k += 1
        while not st.done and len(out) < rounds:
            t0 = clock()
            dev.read()
            out.append(clock() - t0)
            time.sleep(0.0005)  # let the module's threads run too
        st.exception(timeout=None)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(here, "..", "build", "ci"), help="build tree")
    ap.add_argument("--sets", type=int, default=2000)
    ap.add_argument("--reads", type=int, default=20000)
    a = ap.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(a.build), "python"))
    import duradud
    from duradud.bluesky import MonochromatorDevice

    print("duradud from %s, Python %s" % (os.path.dirname(duradud.__file__), sys.version.split()[0]))
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["DURADUD_SIM_STATE"] = os.path.join(tmp, "sim.state")
        trace = os.path.join(tmp, "trace.log")
        os.environ["DURADUD_TRACE"] = trace
        with MonochromatorDevice(name="mono", language="en") as dev:
            sent_before = os.path.getsize(trace)
            sets = bench_set(dev, a.sets)
            quiet = os.path.getsize(trace) == sent_before
            report("1. set() to where the drive stands, call to status done", sets, GOAL_SET_S, "1 ms")
            print("   nothing sent on the line: %s" % ("yes" if quiet else "NO"))
            report("2a. read(), drive standing", bench_read(dev, a.reads), GOAL_READ_S, "20 us")
            report("2b. read(), drive moving", bench_read_moving(dev, min(a.reads, 2000)), GOAL_READ_S, "20 us")


if __name__ == "__main__":
    main()
