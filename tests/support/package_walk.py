"""Walks over every class and function of the package, each step in a forked child, so that a step
that kills its process kills only that child and is named.

`package_classes()` and `package_functions()` list what the package's modules define, in a fixed
order. `run_forked(count, visit, batch=...)` runs `visit(i, step)` for every item i, `batch` items
to a child forked from the calling process. `visit` calls `step(*position, label=...)` before each
of its steps (a tuple of ints, increasing within the item, and a one-line text naming the step) and
runs the step only when that returns True; `step(*position, query=True)` only tells whether a step
is still to run. A child killed by a signal, or ending without finishing its batch, is reported
with the item, position and label of its last step; a fresh child then goes on just after that step
(it visits the item again, and `step` refuses the steps already taken). With `stall`, a child that
reports no step for that many seconds is taken to hang there: it is killed, reported as stalled,
and the walk goes on after that step.

Fork only from a process that has started no thread: a child forked while another thread holds a
lock may wait on that lock for ever.
"""
import gc
import importlib
import inspect
import json
import os
import pkgutil
import select
import signal
import time


def package_modules():
    """Every module of the package, imported, in the order pkgutil lists them."""
    import quarlo

    names = ["quarlo"] + [m.name for m in pkgutil.walk_packages(quarlo.__path__, "quarlo.")]
    return [importlib.import_module(name) for name in names]


def package_classes(modules=None):
    """The classes each module defines (not those it re-exports), by module, then by name."""
    classes = []
    for module in modules or package_modules():
        classes += [obj for _, obj in sorted(vars(module).items())
                    if inspect.isclass(obj) and obj.__module__ == module.__name__]
    return classes


def package_functions(modules=None):
    """The functions each module defines (not those it re-exports), by module, then by name."""
    functions = []
    for module in modules or package_modules():
        functions += [obj for _, obj in sorted(vars(module).items())
                      if callable(obj) and not inspect.isclass(obj)
                      and getattr(obj, "__module__", None) == module.__name__]
    return functions


def qualname(obj):
    """module.name of a class or function (a builtin function's __qualname__ may name no scope of it)."""
    return obj.__module__ + "." + (obj.__qualname__ if inspect.isclass(obj) else obj.__name__)


class Walk:
    """What one walk saw: its events (dicts with `kind` "killed", "exited" or "stalled", `item`,
    `position`, `label` and `detail`), the results the visits returned, by item, and the notes they wrote."""

    def __init__(self):
        self.events = []
        self.results = {}
        self.notes = []

    def of(self, kind):
        return [event for event in self.events if event["kind"] == kind]


def run_forked(count, visit, *, batch, stall=None, items=None):
    """Runs visit(i, step) for i in `items` (default range(count)) in forked children; returns the Walk.

    A visit may return a JSON value (kept in Walk.results) and may write notes with `note(text)`
    from this module (kept in Walk.notes, in order)."""
    order = list(range(count)) if items is None else list(items)
    walk = Walk()
    at = 0  # index into order of the first item the next child runs
    resume = None  # (item, position) of the last step done or fatal before it
    while at < len(order):
        chunk = order[at:at + batch]
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            _child(w, chunk, visit, resume)
        os.close(w)
        last, label, done, stalled = _follow(r, pid, walk, stall)
        os.close(r)
        _, status = os.waitpid(pid, 0)
        if done:
            at += len(chunk)
            resume = None
            continue
        item, position = last if last is not None else (chunk[0], None)
        if stalled:
            kind, detail = "stalled", "no step for %ss" % stall
        elif os.WIFSIGNALED(status):
            kind, detail = "killed", signal.Signals(os.WTERMSIG(status)).name
        else:
            kind, detail = "exited", "status %d" % os.WEXITSTATUS(status)
        walk.events.append({"kind": kind, "item": item, "position": position, "label": label, "detail": detail})
        if position is None or position == "collect":
            # Fatal before the item's first step, or in the collector after the batch: go on after it.
            at = order.index(item) + 1 if position is None else at + len(chunk)
            resume = None
        else:
            at = order.index(item)
            resume = (item, tuple(position))
    return walk


_out = None


def note(text):
    """From inside a visit: records `text` (one line) in the walk's notes."""
    os.write(_out, b"note " + text.replace("\n", " ").encode("utf-8", "backslashreplace") + b"\n")


def _child(w, chunk, visit, resume):
    global _out
    _out = w
    try:
        for i in chunk:
            skip = resume[1] if resume is not None and resume[0] == i else None

            def step(*position, label="", query=False, i=i, skip=skip):
                if skip is not None and position <= skip:
                    return False
                if query:
                    return True
                line = "step %d %s %s\n" % (i, json.dumps(position, separators=(",", ":")), label.replace("\n", " "))
                os.write(w, line.encode("utf-8", "backslashreplace"))
                return True

            os.write(w, b"item %d\n" % i)
            result = visit(i, step)
            os.write(w, ("result %d %s\n" % (i, json.dumps(result))).encode())
        os.write(w, b"collect\n")
        gc.collect()
        os.write(w, b"done\n")
    except BaseException:
        os._exit(3)
    os._exit(0)


def _follow(r, pid, walk, stall):
    """Reads the child's reports until it closes its end; (last step, its label, whether the child
    finished, whether it was killed for stalling)."""
    last, done, buffer = None, False, b""
    last_label = ""
    quiet_since = time.monotonic()
    while True:
        ready, _, _ = select.select([r], [], [], 1.0 if stall else None)
        if not ready:
            if stall and time.monotonic() - quiet_since > stall:
                os.kill(pid, signal.SIGKILL)
                _drain(r)
                return last, last_label, False, True
            continue
        data = os.read(r, 1 << 16)
        if not data:
            return last, last_label, done, False
        quiet_since = time.monotonic()
        buffer += data
        *lines, buffer = buffer.split(b"\n")
        for line in lines:
            kind, _, rest = line.decode("utf-8", "replace").partition(" ")
            if kind == "item":
                last, last_label = (int(rest), None), ""
            elif kind == "step":
                i, position, label = rest.split(" ", 2)
                last = (int(i), json.loads(position))
                last_label = label
            elif kind == "result":
                i, result = rest.split(" ", 1)
                walk.results[int(i)] = json.loads(result)
            elif kind == "note":
                walk.notes.append(rest)
            elif kind == "collect":
                last = (last[0] if last else None, "collect")
            elif kind == "done":
                done = True


def _drain(r):
    while os.read(r, 1 << 16):
        pass
