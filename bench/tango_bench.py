#!/usr/bin/python3
"""Tango device server measures on loopback, against a private Tango database and the simulated instrument.

    /usr/bin/python3 bench/tango_bench.py [--build build/ci] [--reads 2000] [--stops 15] [--hold 120]

Starts a database (scripts/tango-db.sh, wiped at the end), duradud-sim and the
device server registered there and started by its instance name, and measures:
  read     attribute read round trip (Wavelength) from 20 client processes at
           50 Hz each during a move, goal: median under 1 ms, p99 under 5 ms
  stop     Stop command to "*" on the wire (the traffic log's time stamp,
           same monotonic clock), goal: median under 5 ms
  events   change events per second on Wavelength during a move, goal: at
           least 9 and the final value; archive events, goal: at least 1 per second
  hold     (--hold S) one subscription held S seconds with idle gaps, goal: no error event
"""

import argparse
import multiprocessing
import os
import queue
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEVICE = "bench/mono/1"


def wait_line(proc, pattern, timeout=60):
    q = queue.Queue()

    def read():
        for line in iter(proc.stdout.readline, ""):
            q.put(line)
            if re.search(pattern, line):
                return
        q.put(None)

    threading.Thread(target=read, daemon=True).start()
    deadline = time.monotonic() + timeout
    seen = []
    while True:
        line = q.get(timeout=max(0.0, deadline - time.monotonic()))
        if line is None:
            sys.exit(f"process ended before {pattern!r}: {''.join(seen)}")
        seen.append(line)
        if re.search(pattern, line):
            return line


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "ci"))
    ap.add_argument("--reads", type=int, default=2000, help="reads in all, shared by the clients")
    ap.add_argument("--stops", type=int, default=15)
    ap.add_argument("--clients", type=int, default=20)
    ap.add_argument("--hold", type=float, default=0, help="hold a subscription this many seconds (e.g. 120)")
    args = ap.parse_args()

    args.build = os.path.abspath(args.build)
    pydir = os.path.join(args.build, "python")
    sys.path.insert(0, pydir)
    import tango
    from tango import AttrQuality, DevState

    work = tempfile.mkdtemp(prefix="tango_bench_")
    db_env = dict(os.environ, DD_TANGO_DB_DIR=os.path.join(work, "db"))
    script = os.path.join(ROOT, "scripts", "tango-db.sh")
    r = subprocess.run([script, "start"], env=db_env, capture_output=True, text=True, timeout=180)
    if r.returncode != 0:
        sys.exit(f"tango-db.sh start: {r.stdout}{r.stderr}")
    os.environ["TANGO_HOST"] = re.search(r"TANGO_HOST=(\S+)", r.stdout).group(1)
    link = os.path.join(work, "ttyDD")
    trace = os.path.join(work, "trace.log")
    sim = subprocess.Popen([os.path.join(args.build, "sim", "duradud-sim"), "--state", os.path.join(work, "sim.state"),
                            "--link", link], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    server = None
    subscriptions = []
    dev = None
    try:
        wait_line(sim, r"^DEVICE ")
        subprocess.run(["tango_admin", "--add-server", "duradud-tango/bench", "DuraDudMonochromator", DEVICE],
                       check=True, capture_output=True, timeout=60)
        tango.Database().put_device_property(DEVICE, {"SerialPort": [link]})
        env = dict(os.environ, PYTHONPATH=pydir, DURADUD_TRACE=trace, ORBscanGranularity="0",
                   ORBendPoint="giop:tcp:127.0.0.1:")
        server = subprocess.Popen([sys.executable, "-m", "duradud_tango", "bench"], cwd=work, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wait_line(server, r"Ready to accept request")
        dev = tango.DeviceProxy(DEVICE)
        states = queue.Queue()
        wl_events = queue.Queue()
        ar_events = queue.Queue()
        errors = []

        def wait_state(*wanted, timeout=120):
            deadline = time.monotonic() + timeout
            while True:
                t, s = states.get(timeout=max(0.0, deadline - time.monotonic()))
                if s in wanted:
                    return t, s

        def on(q):
            # copied here: PyTango's event objects must not outlive the callback
            def cb(e):
                if e.err:
                    errors.append((time.monotonic(), e.errors[0].reason))
                else:
                    q.put((time.monotonic(), e.attr_value.value if q is states else e.attr_value.quality))
            return cb

        subscriptions.append(dev.subscribe_event("State", tango.EventType.CHANGE_EVENT, on(states)))
        subscriptions.append(dev.subscribe_event("Wavelength", tango.EventType.CHANGE_EVENT, on(wl_events)))
        subscriptions.append(dev.subscribe_event("Wavelength", tango.EventType.ARCHIVE_EVENT, on(ar_events)))
        _, s = states.get(timeout=10)
        if s == DevState.INIT:
            _, s = wait_state(DevState.ON, DevState.ALARM, DevState.FAULT)
        if s != DevState.ON:
            sys.exit(f"device is {s}: {dev.status()}")

        def drain(q):
            out = []
            while not q.empty():
                out.append(q.get())
            return out

        # 1. reads from 20 clients at 50 Hz during a move; 2. events of the same move
        drain(wl_events), drain(ar_events)
        ctx = multiprocessing.get_context("spawn")
        ready = ctx.Barrier(args.clients + 1)
        results = ctx.Queue()
        clients = [ctx.Process(target=reader, args=(DEVICE, os.environ["TANGO_HOST"], pydir, args.reads // args.clients,
                                                    ready, results)) for _ in range(args.clients)]
        for c in clients:
            c.start()
        ready.wait(120)
        t_write = time.monotonic()
        dev.write_attribute("Wavelength", 1000.0)
        t_end, _ = wait_state(DevState.ON, DevState.ALARM, DevState.FAULT)
        reads = []
        for _ in clients:
            reads += results.get(timeout=120)
        for c in clients:
            c.join(30)
        move_s = t_end - t_write
        time.sleep(0.5)  # the final events
        got = drain(wl_events)
        changing = [t for t, q in got if q == AttrQuality.ATTR_CHANGING]
        final = [t for t, q in got if q == AttrQuality.ATTR_VALID and t >= t_end - 0.2]
        rate = (len(changing) - 1) / (changing[-1] - changing[0]) if len(changing) > 1 else 0.0
        arch = drain(ar_events)
        arch_moving = [t for t, q in arch if q == AttrQuality.ATTR_CHANGING]
        arch_rate = (len(arch_moving) - 1) / (arch_moving[-1] - arch_moving[0]) if len(arch_moving) > 1 else 0.0

        # 3. Stop to "*" on the wire
        stops = []
        target = 500.0
        for _ in range(args.stops):
            drain(wl_events)
            dev.write_attribute("Wavelength", target)
            # under way: the first change event of the move
            while True:
                _, q = wl_events.get(timeout=60)
                if q == AttrQuality.ATTR_CHANGING:
                    break
            t0 = time.monotonic()
            dev.command_inout("Stop")
            wait_state(DevState.ON, DevState.ALARM, DevState.FAULT)
            stamp = None
            with open(trace) as f:
                for line in f:
                    m = re.match(r"^(\d+\.\d+) > \*\\r$", line.strip())
                    if m and float(m.group(1)) >= t0 - 0.001:
                        stamp = float(m.group(1))
                        break
            if stamp is None:
                sys.exit("no stop byte in the traffic log")
            stops.append((stamp - t0) * 1e3)
            target = 1000.0 if target == 500.0 else 500.0
            time.sleep(0.05)  # a clean start for the next round

        # 4. a subscription held, with idle gaps and a move now and then
        held_errors = None
        if args.hold:
            errors.clear()
            t_hold = time.monotonic()
            while time.monotonic() - t_hold < args.hold:
                time.sleep(min(20.0, max(0.0, args.hold - (time.monotonic() - t_hold))))
                if time.monotonic() - t_hold < args.hold - 5:
                    dev.write_attribute("Wavelength", 600.0 if dev.Wavelength > 550 else 500.0)
            held_errors = len(errors)

        print(f"read round trip (Wavelength, {args.clients} clients at 50 Hz during a {move_s:.1f} s move, "
              f"{len(reads)} reads): median {statistics.median(reads):.3f} ms, p99 {pct(reads, 99):.3f} ms, "
              f"max {max(reads):.3f} ms")
        print(f"Stop to \"*\" on the wire ({len(stops)} stops): median {statistics.median(stops):.3f} ms, "
              f"p90 {pct(stops, 90):.3f} ms, max {max(stops):.3f} ms")
        print(f"change events during the 500 -> 1000 nm move: {len(changing)} moving, {rate:.2f} per second, "
              f"final: {'yes' if final else 'NO'}")
        print(f"archive events during the move: {len(arch_moving)} moving, {arch_rate:.2f} per second")
        if held_errors is not None:
            print(f"subscription held {args.hold:.0f} s: {held_errors} error events")
        print()
        goals = [
            ("read median < 1 ms", statistics.median(reads) < 1.0),
            ("read p99 < 5 ms", pct(reads, 99) < 5.0),
            ("stop median < 5 ms", statistics.median(stops) < 5.0),
            ("change events >= 9 per second and the final one", rate >= 9.0 and bool(final)),
            ("archive events >= 1 per second", arch_rate >= 1.0),
        ]
        if held_errors is not None:
            goals.append((f"subscription held {args.hold:.0f} s without errors", held_errors == 0))
        for name, ok in goals:
            print(f"goal {name}: {'met' if ok else 'MISSED'}")
        return 0 if all(ok for _, ok in goals) else 1
    finally:
        # A PyTango 9.3 client can crash when a subscription outlives its server.
        while subscriptions:
            dev.unsubscribe_event(subscriptions.pop())
        del dev
        tango.ApiUtil.cleanup()
        sys.stdout.flush()
        if server is not None:
            stop(server)
        stop(sim)
        subprocess.run([script, "wipe"], env=db_env, capture_output=True, timeout=120)


def reader(device, host, pydir, count, ready, results):
    """One client: reads Wavelength at 50 Hz once the move starts; sends the round trips (ms)."""
    os.environ["TANGO_HOST"] = host
    sys.path.insert(0, pydir)
    import tango
    dev = tango.DeviceProxy(device)
    for _ in range(20):
        dev.read_attribute("Wavelength")
    ready.wait(120)
    out = []
    next_t = time.perf_counter()
    for _ in range(count):
        t0 = time.perf_counter()
        dev.read_attribute("Wavelength")
        out.append((time.perf_counter() - t0) * 1e3)
        next_t += 0.02
        time.sleep(max(0.0, next_t - time.perf_counter()))
    results.put(out)


if __name__ == "__main__":
    sys.exit(main())
