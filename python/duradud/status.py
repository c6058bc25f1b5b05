"""The status of an operation that runs in the background."""

import logging
import threading

__all__ = ["Status"]

_log = logging.getLogger("duradud")


class Status:
    """The progress of one operation started with ``wait=False``.

    The shape follows the status objects of common experiment frameworks:
    ``done``, ``success``, ``wait(timeout)`` and ``add_callback(fn)``.

    ``success`` is True when the operation ended as asked (a move: the drive
    stands at the target). A move ended early by :meth:`Monochromator.stop`
    is done with ``success`` False and ``stopped`` True; ``wait`` returns
    normally for it. An operation that failed keeps its exception in
    ``exception``, and ``wait`` raises it.
    """

    def __init__(self, description="", pending=None, resolve=None):
        self._description = description
        self._lock = threading.Lock()
        self._event = threading.Event()
        self._callbacks = []
        self._success = False
        self._stopped = False
        self._exception = None
        self._value = None
        # The compiled operation and how its result becomes this status's end.
        self._pending = pending
        self._resolve = resolve

    def __repr__(self):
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
    def done(self):
        """True once the operation has ended, whichever way."""
        return self._event.is_set()

    @property
    def success(self):
        """True when the operation ended as asked; False while it runs."""
        return self.done and self._success

    @property
    def stopped(self):
        """True when :meth:`Monochromator.stop` ended the operation early."""
        return self.done and self._stopped

    @property
    def exception(self):
        """The exception the operation failed with, or None."""
        return self._exception if self.done else None

    @property
    def value(self):
        """What the operation gave back (a move: the wavelength reached, nm)."""
        return self._value

    def wait(self, timeout=None):
        """Block until the operation has ended.

        ``timeout`` in seconds (None: no limit). Raises :class:`TimeoutError`
        when it has not ended in time, and the operation's exception when it
        failed. Ctrl-C while waiting for a move stops the drive, then raises
        KeyboardInterrupt.
        """
        pending = self._pending
        if pending is not None and not self.done:
            # The compiled wait releases the GIL and sees Ctrl-C.
            if pending.wait(timeout):
                self._settle()
        else:
            self._event.wait(timeout)
        if not self.done:
            raise TimeoutError("%s did not end within %s s" % (self._description or "the operation", timeout))
        if self._exception is not None:
            raise self._exception

    def add_callback(self, callback):
        """Call ``callback(status)`` once the operation has ended.

        Callbacks run in the order they were added, on a thread of the
        module's (or on a thread that sees the end first in :meth:`wait`);
        one added after the end runs at once on the calling thread. A
        callback may use the monochromator again.
        """
        with self._lock:
            if not self._event.is_set():
                self._callbacks.append(callback)
                return
        self._call(callback)

    def _call(self, callback):
        try:
            callback(self)
        except Exception:  # a faulty callback must not stop the others
            _log.exception("status callback %r failed", callback)

    def _settle(self, _pending=None):
        """Ends this status from its operation's result (idempotent)."""
        with self._lock:
            resolve, self._resolve = self._resolve, None
        if resolve is not None:
            self._finish(*resolve(self._pending))
        elif self._pending is not None:
            # Another thread resolves it right now.
            self._event.wait()

    def _finish(self, success, exception=None, stopped=False, value=None):
        with self._lock:
            if self._event.is_set():
                return
            self._success = bool(success)
            self._exception = exception
            self._stopped = bool(stopped)
            self._value = value
            callbacks, self._callbacks = self._callbacks, []
            self._event.set()
        for cb in callbacks:
            self._call(cb)
