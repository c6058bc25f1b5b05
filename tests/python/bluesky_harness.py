"""What bluesky does with a device, without bluesky: copies of the protocol
classes of its ``protocols`` module, and a small run engine that moves, waits,
reads and writes the documents a real one would."""

import json
import threading
from typing import Any, Dict, List, Optional, Protocol, runtime_checkable


@runtime_checkable
class Status(Protocol):
    def add_callback(self, callback) -> None: ...
    def exception(self, timeout: Optional[float] = 0.0) -> Optional[BaseException]: ...
    @property
    def done(self) -> bool: ...
    @property
    def success(self) -> bool: ...


@runtime_checkable
class HasName(Protocol):
    @property
    def name(self) -> str: ...


@runtime_checkable
class HasParent(Protocol):
    @property
    def parent(self) -> Any: ...


@runtime_checkable
class Readable(HasName, Protocol):
    def read(self) -> Dict[str, Dict[str, Any]]: ...
    def describe(self) -> Dict[str, Dict[str, Any]]: ...


@runtime_checkable
class Movable(Protocol):
    def set(self, value) -> Status: ...


@runtime_checkable
class Stoppable(Protocol):
    def stop(self, success: bool = True) -> None: ...


@runtime_checkable
class Configurable(Protocol):
    def read_configuration(self) -> Dict[str, Dict[str, Any]]: ...
    def describe_configuration(self) -> Dict[str, Dict[str, Any]]: ...


@runtime_checkable
class Locatable(Movable, Protocol):
    def locate(self) -> Dict[str, Any]: ...


@runtime_checkable
class HasHints(HasName, Protocol):
    @property
    def hints(self) -> Dict[str, Any]: ...


@runtime_checkable
class Subscribable(HasName, Protocol):
    def subscribe(self, function) -> None: ...
    def clear_sub(self, function) -> None: ...


@runtime_checkable
class Checkable(Protocol):
    def check_value(self, value) -> None: ...


DTYPES = {"number", "integer", "string", "boolean", "array"}


class FailedStatus(Exception):
    """A status that ended without success, given back to the plan."""


def check_readings(readings, data_keys):
    """A read() against its describe(): the same keys, reading-shaped values."""
    assert set(readings) == set(data_keys), (sorted(readings), sorted(data_keys))
    for key, reading in readings.items():
        assert set(reading) >= {"value", "timestamp"}, reading
        assert isinstance(reading["timestamp"], float) and reading["timestamp"] > 1e9
        dtype = data_keys[key]["dtype"]
        v = reading["value"]
        if dtype == "number":
            assert isinstance(v, (int, float)) and not isinstance(v, bool), (key, v)
        elif dtype == "integer":
            assert isinstance(v, int) and not isinstance(v, bool), (key, v)
        elif dtype == "string":
            assert isinstance(v, str), (key, v)
    for key, dk in data_keys.items():
        assert dk["dtype"] in DTYPES and dk["shape"] == [] and isinstance(dk["source"], str), (key, dk)
    # A data store writes the descriptors as JSON: no NaN or infinity in them.
    json.dumps(data_keys, allow_nan=False)


def separate_devices(objects):
    """Drops objects whose parent chain holds another object of the list."""
    out = []
    for obj in objects:
        if any(o is obj for o in out):
            continue
        chain, p = [], getattr(obj, "parent", None)
        while p is not None:
            chain.append(p)
            p = getattr(p, "parent", None)
        if any(any(c is o for c in chain) for o in objects):
            continue
        out.append(obj)
    return out


class MiniRunEngine:
    """set -> wait -> read over the points of a plan, one descriptor per run,
    stop(success=True) on everything it moved at the end of each run."""

    def __init__(self, timeout: float = 60.0):
        self.timeout = timeout
        self.docs: List[tuple] = []

    def wait(self, status):
        """Waits as the RunEngine does: through add_callback, then asks the status."""
        assert isinstance(status, Status)
        ended = threading.Event()
        status.add_callback(lambda st: ended.set())
        if not ended.wait(self.timeout):
            raise TimeoutError("status %r not done within %s s" % (status, self.timeout))
        assert status.done
        if not status.success:
            raise FailedStatus(status.exception())
        assert status.exception() is None

    def _descriptor(self, readables):
        data_keys, configuration, hints, object_keys = {}, {}, {}, {}
        for obj in readables:
            keys = obj.describe()
            clash = set(keys) & set(data_keys)
            assert not clash, "data keys read twice: %s" % sorted(clash)
            data_keys.update(keys)
            object_keys[obj.name] = list(keys)
            if isinstance(obj, HasHints):
                hints[obj.name] = obj.hints
            if isinstance(obj, Configurable):
                conf = obj.read_configuration()
                conf_keys = obj.describe_configuration()
                check_readings(conf, conf_keys)
                configuration[obj.name] = {
                    "data": {k: r["value"] for k, r in conf.items()},
                    "timestamps": {k: r["timestamp"] for k, r in conf.items()},
                    "data_keys": conf_keys,
                }
        return {"data_keys": data_keys, "configuration": configuration,
                "hints": hints, "object_keys": object_keys}

    def scan(self, detectors, motor, points):
        """Moves ``motor`` through ``points``, reads detectors and motor at
        each; returns the events' data."""
        readables = separate_devices(list(detectors) + [motor])
        moved = []
        self.docs.append(("start", {"motors": [motor.name]}))
        descriptor = None
        events = []
        exit_status = "success"
        try:
            for p in points:
                status = motor.set(p)
                if not any(m is motor for m in moved):
                    moved.append(motor)
                self.wait(status)
                data = {}
                for obj in readables:
                    data.update(obj.read())
                if descriptor is None:
                    descriptor = self._descriptor(readables)
                    self.docs.append(("descriptor", descriptor))
                check_readings(data, descriptor["data_keys"])
                event = {k: r["value"] for k, r in data.items()}
                events.append(event)
                self.docs.append(("event", event))
        except BaseException:
            exit_status = "fail"
            raise
        finally:
            for obj in moved:
                if isinstance(obj, Stoppable):
                    obj.stop(success=True)
            self.docs.append(("stop", {"exit_status": exit_status}))
        return events

    def descriptors(self):
        return [d for kind, d in self.docs if kind == "descriptor"]

