"""The status of an operation that runs in the background."""

from __future__ import annotations

import logging
import threading
from typing import Any, Callable, List, Optional, Tuple

from .errors import DuradudError, StoppedError

__all__ = ["Status"]

_log = logging.getLogger("duradud")

# (success, exception, stopped, value) that ends a status.
Resolution = Tuple[bool, Optional[BaseException], bool, Any]


def name_callback_thread(name: str) -> None:
    """Gives the module's own thread that runs callbacks a name of its own
    (Python sees it as a foreign thread and would call it Dummy-N)."""
    t = threading.current_thread()
    # A thread Python did not start; its record may be left from an earlier thread with the same id.
    dummy = getattr(threading, "_DummyThread", None)
    if t.name != name and (t.name.startswith("Dummy") or (dummy is not None and isinstance(t, dummy))):
        t.name = name


class Status:
    """The progress of one operation started with ``wait=False``.

    The shape follows the status objects of common experiment frameworks:
    ``done``, ``success``, ``wait(timeout)``, ``exception(timeout)`` and
    ``add_callback(fn)``.

    ``success`` is True only when the operation ended as asked (a move: the
    drive stands at the target to 0.01 nm). A move that :meth:`Monochromator.stop`,
    Ctrl-C or a shutdown left short of its target is done with ``success``
    False, ``stopped`` True and a :class:`StoppedError`; an operation that
    failed keeps its exception. :meth:`wait` raises either.
    """

    def __init__(self, description: str = "", pending: Any = None,
                 resolve: Optional[Callable[[Any], Resolution]] = None) -> None:
        self._description = description
        self._lock = threading.Lock()
        self._event = threading.Event()
        self._callbacks: List[Callable[["Status"], Any]] = []
        self._success = False
        self._stopped = False
        self._exception: Optional[BaseException] = None
        self._value: Any = None
        # The compiled operation and how its result becomes this status's end.
        self._pending = pending
        self._resolve = resolve

    def __repr__(self) -> str:
        if not self.done:
            state = "running"
        elif self._success:
            state = "succeeded"
        elif self._stopped:
            state = "stopped"
        else:
            state = "failed: %s" % (self._exception,)
        return "<Status %s %s>" % (self._description, state)

    @property
    def description(self) -> str:
        """What the operation is, for messages ("move to 500 nm")."""
        return self._description

    @property
    def done(self) -> bool:
        """True once the operation has ended, whichever way."""
        return self._event.is_set()

    @property
    def success(self) -> bool:
        """True when the operation ended as asked; False while it runs."""
        return self.done and self._success

    @property
    def stopped(self) -> bool:
        """True when a stop left the drive short of the target."""
        return self.done and self._stopped

    @property
    def value(self) -> Any:
        """What the operation gave back (a move: the wavelength reached, nm,
        also when it was stopped or fell short)."""
        return self._value

    def _await(self, timeout: Optional[float], stop_on_interrupt: bool = True) -> bool:
        pending = self._pending
        if pending is not None and not self.done:
            # The compiled wait releases the GIL and sees Ctrl-C.
            if pending.wait(timeout, stop_on_interrupt):
                self._settle()
        else:
            self._event.wait(timeout)
        return self.done

    def _timed_out(self, timeout: Optional[float]) -> TimeoutError:
        e = TimeoutError("%s did not end within %s s" % (self._description or "the operation", timeout))
        e.status = self  # type: ignore[attr-defined]
        return e

    def wait(self, timeout: Optional[float] = None) -> None:
        """Block until the operation has ended; return only when it succeeded.

        ``timeout`` in seconds (None: no limit). Raises :class:`TimeoutError`
        when it has not ended in time (the operation goes on), and the
        operation's exception when it did not succeed (:class:`StoppedError`
        for a stopped move). Ctrl-C while waiting for a move stops the drive,
        waits until it stands, then raises KeyboardInterrupt.
        """
        if not self._await(timeout):
            raise self._timed_out(timeout)
        if self._exception is not None:
            raise self._exception

    def exception(self, timeout: Optional[float] = None) -> Optional[BaseException]:
        """The exception of a failed or stopped operation, None on success.

        Waits up to ``timeout`` seconds (None: no limit) for the end; raises
        :class:`TimeoutError` when it has not ended by then.
        """
        if not self._await(timeout):
            raise self._timed_out(timeout)
        return self._exception

    def add_callback(self, callback: Callable[["Status"], Any]) -> None:
        """Call ``callback(status)`` once the operation has ended.

        Callbacks run in the order they were added, on the module's thread
        "duradud-status" (or on a thread that sees the end first in
        :meth:`wait`); one added after the end runs at once on the calling
        thread. A callback may use the monochromator again.
        """
        with self._lock:
            if not self._event.is_set():
                self._callbacks.append(callback)
                return
        self._call(callback)

    def _call(self, callback: Callable[["Status"], Any]) -> None:
        try:
            callback(self)
        except Exception:  # a faulty callback must not stop the others
            _log.exception("status callback %r failed", callback)

    def _settle(self, _pending: Any = None) -> None:
        """Ends this status from its operation's result (idempotent)."""
        if _pending is not None:
            name_callback_thread("duradud-status")
        with self._lock:
            resolve, self._resolve = self._resolve, None
        if resolve is not None:
            self._finish(*resolve(self._pending))
        elif self._pending is not None:
            # Another thread resolves it right now.
            self._event.wait()

    def _finish(self, success: bool, exception: Optional[BaseException] = None, stopped: bool = False,
                value: Any = None) -> None:
        if stopped and exception is None:
            exception = StoppedError("%s was stopped" % (self._description or "the operation"))
        if isinstance(exception, DuradudError) and exception.status is None:
            exception.status = self
        with self._lock:
            if self._event.is_set():
                return
            self._success = bool(success) and exception is None
            self._exception = exception
            self._stopped = bool(stopped)
            self._value = value
            callbacks, self._callbacks = self._callbacks, []
            self._event.set()
        for cb in callbacks:
            self._call(cb)
