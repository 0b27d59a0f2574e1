"""Every record class of the package that keeps an instance of atomic values out of the cyclic
collector does so for the instance its defaults make: an enumeration member of the package counts as
atomic there, as a text does, so a record holding one and texts and numbers is never walked."""
import enum
import gc
import inspect
import os
import sys
import weakref

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(__file__)), "support"))
import package_walk  # noqa: E402


def atomic(obj):
    """What the record kit may leave out of the collector's sight: an object the collector does not
    track that is no plain container and no record (one untracked now may hold a container later), or
    a member of one of the package's enumerations."""
    import quarlo._bridge_testing as bt

    if type(obj) in (dict, list) or bt.record_referents(obj) is not None:
        return False
    if isinstance(obj, enum.Enum):
        return type(obj).__module__.startswith("quarlo")
    return not gc.is_tracked(obj)


def made_with_defaults():
    """(class, instance) for every record class that untracks atomic instances and takes no argument."""
    import quarlo._bridge_testing as bt

    made = []
    for cls in package_walk.package_classes():
        try:
            required = [p for p in inspect.signature(cls).parameters.values()
                        if p.default is p.empty and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
        except (TypeError, ValueError):
            continue
        if required:
            continue
        try:
            record = cls()
        except Exception:
            continue
        seen = bt.record_referents(record)
        if seen is not None and seen[0] and type(record) is cls:
            made.append((cls, record, seen[1]))
    return made


def test_every_record_of_atomic_defaults_stays_out_of_the_collector():
    made = made_with_defaults()
    # The walk reaches the classes it is about (a package layout change would leave it empty).
    names = {package_walk.qualname(cls) for cls, _, _ in made}
    assert {"quarlo.swarm.types.models.Task", "quarlo.swarm.types.models.TaskAssignment"} <= names
    atomic_ones = [(cls, record) for cls, record, fields in made
                   if all(atomic(o) for held in fields.values() for o in held)]
    assert len(atomic_ones) > 10
    tracked = [package_walk.qualname(cls) for cls, record in atomic_ones if gc.is_tracked(record)]
    assert tracked == []


def test_a_record_holding_a_package_enumeration_member_still_frees_its_cycles():
    from quarlo.swarm.types.enums import TaskStatus
    from quarlo.swarm.types.models import Task

    task = Task(task_id="t", status=TaskStatus.IN_PROGRESS)
    assert not gc.is_tracked(task)
    # An object put in its metadata makes it tracked again, and a cycle through it is freed.
    box = Box()
    box.task = task
    task.metadata["box"] = box
    assert gc.is_tracked(task)
    gone = weakref.ref(box)
    del task, box
    gc.collect()
    assert gone() is None


class Box:
    pass
