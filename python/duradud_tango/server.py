"""The ``duradud-tango`` command: one instance of the device server."""

import errno
import os
import socket
import sys

NAME = "duradud-tango"

USAGE = f"""usage: {NAME} INSTANCE [Tango options]

Serves the DuraDudMonochromator devices of server instance INSTANCE.

Registered in a Tango database (TANGO_HOST set):
  {NAME} lab

Without a database, on one computer:
  {NAME} lab -nodb -ORBendPoint giop:tcp:127.0.0.1:10000 -dlist lab/mono/1
  client name: tango://127.0.0.1:10000/lab/mono/1#dbase=no
  device properties (SerialPort, Language, BackupDirectory) then come from
  a file given with -file=FILE instead of -nodb.

An empty SerialPort runs the built-in simulated instrument.
"""


def _endpoint(args):
    """(host, port) of a fixed giop:tcp end point among the arguments, else None."""
    for i, a in enumerate(args):
        value = None
        if a == "-ORBendPoint" and i + 1 < len(args):
            value = args[i + 1]
        elif a.startswith("-ORBendPoint="):
            value = a.split("=", 1)[1]
        if not value or not value.startswith("giop:tcp:"):
            continue
        host, _, port = value[len("giop:tcp:"):].rpartition(":")
        if port.isdigit() and int(port) > 0:
            return host.strip("[]") or "0.0.0.0", int(port)
    return None


def _port_taken(host, port):
    """The error text when HOST:PORT cannot be listened on, else None.

    The ORB only says "unidentifiable C++ exception" and exits with status 0
    when its end point is taken, so a second server on the same port is caught
    here, before the ORB starts.
    """
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((host, port))
        s.listen(1)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            return f"{host}:{port} is already in use (another server listens there)"
        return f"cannot listen on {host}:{port}: {os.strerror(e.errno) if e.errno else e}"
    finally:
        s.close()
    return None


def main(argv=None):
    """Runs the device server; returns the exit status."""
    args = list(sys.argv[1:] if argv is None else argv)
    if not args or args[0] in ("-h", "--help", "-?"):
        print(USAGE, end="", file=sys.stdout if args else sys.stderr)
        return 0 if args else 2
    if args[0].startswith("-"):
        print(f"{NAME}: the first argument is the instance name\n\n{USAGE}", end="", file=sys.stderr)
        return 2

    end = _endpoint(args)
    if end is not None:
        taken = _port_taken(*end)
        if taken:
            print(f"{NAME}: {taken}", file=sys.stderr)
            return 1

    # Imported late so that --help works without PyTango's start-up cost.
    from tango.server import run

    from .device import DuraDudMonochromator

    try:
        run((DuraDudMonochromator,), args=[NAME] + args, raises=True)
    except KeyboardInterrupt:
        return 0
    except Exception as e:  # DevFailed and the ORB's own errors
        print(f"{NAME}: the server could not run: {_describe(e)}", file=sys.stderr)
        return 1
    return 0


def _describe(e):
    args = getattr(e, "args", ())
    if args and hasattr(args[0], "desc"):
        return "; ".join(a.desc.strip() for a in args)
    return str(e) or type(e).__name__
