#!/usr/bin/python3
"""Tango device server latencies on loopback, against the simulated instrument.

    /usr/bin/python3 bench/tango_bench.py [--build build/ci] [--reads 2000] [--stops 15]

Starts duradud-sim and the device server (no database) from the build tree and
measures, from a client in this process:
  read     attribute read round trip (Wavelength), goal: median under 1 ms
  stop     Stop command to "*" on the wire (the traffic log's time stamp,
           same monotonic clock), goal: median under 5 ms
  events   change events per second on Wavelength during a move, goal: at least 9
"""

import argparse
import os
import queue
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
    ap.add_argument("--reads", type=int, default=2000)
    ap.add_argument("--stops", type=int, default=15)
    args = ap.parse_args()

    pydir = os.path.join(args.build, "python")
    sys.path.insert(0, pydir)
    import tango
    from tango import AttrQuality, DevState

    work = tempfile.mkdtemp(prefix="tango_bench_")
    link = os.path.join(work, "ttyDD")
    trace = os.path.join(work, "trace.log")
    sim = subprocess.Popen([os.path.join(args.build, "sim", "duradud-sim"), "--state", os.path.join(work, "sim.state"),
                            "--link", link], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wait_line(sim, r"^DEVICE ")
    port = free_port()
    db = os.path.join(work, "bench.db")
    with open(db, "w") as f:
        f.write("duradud-tango/bench/DEVICE/DuraDudMonochromator: bench/mono/1\n")
        f.write(f"bench/mono/1->SerialPort: {link}\n")
    env = dict(os.environ, PYTHONPATH=pydir, DURADUD_TRACE=trace, ORBscanGranularity="0")
    server = subprocess.Popen([sys.executable, "-m", "duradud_tango", "bench", f"-file={db}",
                               "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                              cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    subscriptions = []
    dev = None
    try:
        wait_line(server, r"Ready to accept request")
        dev = tango.DeviceProxy(f"tango://127.0.0.1:{port}/bench/mono/1#dbase=no")
        states = queue.Queue()
        wl_events = queue.Queue()

        def wait_state(*wanted, timeout=120):
            deadline = time.monotonic() + timeout
            while True:
                t, s = states.get(timeout=max(0.0, deadline - time.monotonic()))
                if s in wanted:
                    return t, s

        def subscribe():
            # Without a database no event heartbeat reaches the client here: a
            # subscription older than about 10 s times out, and PyTango 9.3 can
            # crash reconnecting it. Each phase subscribes afresh.
            if subscriptions:
                while subscriptions:
                    dev.unsubscribe_event(subscriptions.pop())
                time.sleep(0.3)  # lets the client drop the old event channel
            for q in (states, wl_events):
                while not q.empty():
                    q.get()
            subscriptions.append(dev.subscribe_event(
                "State", tango.EventType.CHANGE_EVENT,
                lambda e: None if e.err else states.put((time.monotonic(), e.attr_value.value))))
            subscriptions.append(dev.subscribe_event(
                "Wavelength", tango.EventType.CHANGE_EVENT,
                # copied here: PyTango's event objects must not outlive the callback
                lambda e: None if e.err else wl_events.put((time.monotonic(), e.attr_value.quality))))
            # each subscription first delivers the current value
            return states.get(timeout=10)[1], wl_events.get(timeout=10)

        s, _ = subscribe()
        if s == DevState.INIT:
            _, s = wait_state(DevState.ON, DevState.ALARM, DevState.FAULT)
        if s != DevState.ON:
            sys.exit(f"device is {s}: {dev.status()}")


        # 1. read round trip
        for _ in range(50):
            dev.read_attribute("Wavelength")
        reads = []
        for _ in range(args.reads):
            t0 = time.perf_counter()
            dev.read_attribute("Wavelength")
            reads.append((time.perf_counter() - t0) * 1e3)

        # 2. events per second during a 500 nm move
        subscribe()
        while not wl_events.empty():
            wl_events.get()
        t_write = time.monotonic()
        dev.write_attribute("Wavelength", 1000.0)
        t_end, _ = wait_state(DevState.ON, DevState.ALARM, DevState.FAULT)
        got = []
        while not wl_events.empty():
            got.append(wl_events.get())
        changing = [t for t, q in got if q == AttrQuality.ATTR_CHANGING]
        span = changing[-1] - changing[0] if len(changing) > 1 else float("nan")
        rate = (len(changing) - 1) / span if len(changing) > 1 else 0.0
        move_s = t_end - t_write

        # 3. Stop to "*" on the wire
        stops = []
        target = 500.0
        for _ in range(args.stops):
            subscribe()
            while not wl_events.empty():
                wl_events.get()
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
            # a clean start for the next round: let the trace move past this stop
            time.sleep(0.05)

        print(f"read round trip (Wavelength, {len(reads)} reads): median {statistics.median(reads):.3f} ms, "
              f"p90 {pct(reads, 90):.3f} ms, max {max(reads):.3f} ms")
        print(f"Stop to \"*\" on the wire ({len(stops)} stops): median {statistics.median(stops):.3f} ms, "
              f"p90 {pct(stops, 90):.3f} ms, max {max(stops):.3f} ms")
        print(f"change events during a 500 -> 1000 nm move ({move_s:.2f} s): {len(changing)} moving + final, "
              f"{rate:.2f} per second")
        print()
        ok_read = statistics.median(reads) < 1.0
        ok_stop = statistics.median(stops) < 5.0
        ok_rate = rate >= 9.0
        print(f"goal read median < 1 ms: {'met' if ok_read else 'MISSED'}")
        print(f"goal stop median < 5 ms: {'met' if ok_stop else 'MISSED'}")
        print(f"goal events >= 9 per second: {'met' if ok_rate else 'MISSED'}")
        return 0 if ok_read and ok_stop and ok_rate else 1
    finally:
        # A PyTango 9.3 client can crash when a subscription outlives its server.
        while subscriptions:
            dev.unsubscribe_event(subscriptions.pop())
        del dev
        tango.ApiUtil.cleanup()
        sys.stdout.flush()
        stop(server)
        stop(sim)


if __name__ == "__main__":
    sys.exit(main())
