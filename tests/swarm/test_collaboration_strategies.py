import asyncio
import contextvars
import inspect

import pytest
from collab_scripted import Script, leftover_tasks, settle

import quarlo.swarm.collaboration.strategies as strategies_pkg
from quarlo.swarm.collaboration.strategies import (BlackboardStrategy, FederatedStrategy, HierarchicalStrategy,
                                                   HubAndSpokeStrategy, MarketplaceStrategy, PeerToPeerStrategy,
                                                   SwarmStrategy)
from quarlo.swarm.collaboration.strategies.federated import _partition
from quarlo.swarm.collaboration.strategies.result import done
from quarlo.swarm.collaboration.types import CollaborationContext, ParticipantExecutor
from quarlo.swarm.interfaces.collaboration import CollaborationStrategy
from quarlo.swarm.types.enums import CollaborationStrategyType
from quarlo.swarm.types.models import CollaborationRequest, CollaborationResult, CollaborationSession

ALL = [PeerToPeerStrategy, HubAndSpokeStrategy, HierarchicalStrategy, FederatedStrategy, MarketplaceStrategy,
       BlackboardStrategy, SwarmStrategy]


def req(participants, task=None, strategy="peer_to_peer", **metadata):
    return CollaborationRequest(request_id="r1", strategy=strategy, participants=list(participants),
                                task={"input": "t"} if task is None else task, metadata=metadata)


async def run(strategy, request, executor, session=None):
    return await strategy.execute(request, executor, session or CollaborationSession())


# ---- contract ---------------------------------------------------------------------------------------

def test_package_exports_names_and_shape():
    assert strategies_pkg.__all__ == [c.__name__ for c in ALL]
    assert [c().name for c in ALL] == [m.value for m in (
        CollaborationStrategyType.PEER_TO_PEER, CollaborationStrategyType.HUB_AND_SPOKE,
        CollaborationStrategyType.HIERARCHICAL, CollaborationStrategyType.FEDERATED,
        CollaborationStrategyType.MARKETPLACE, CollaborationStrategyType.BLACKBOARD, CollaborationStrategyType.SWARM)]
    for cls in ALL:
        s = cls()
        assert isinstance(s, CollaborationStrategy)
        assert inspect.iscoroutinefunction(cls.execute)
        assert list(inspect.signature(cls.execute).parameters) == ["self", "request", "executor", "session"]
    assert "done" not in strategies_pkg.__all__ and ParticipantExecutor is not None


@pytest.mark.parametrize("strategy, expected", [(CollaborationStrategyType.PEER_TO_PEER, "peer_to_peer"),
                                                ("custom", "custom")])
def test_done(strategy, expected):
    r = CollaborationRequest(request_id="x", strategy=strategy, participants=["a", "a"])
    out = {"k": 1}
    res = done(r, out)
    assert isinstance(res, CollaborationResult)
    assert (res.request_id, res.status, res.output, res.participants, res.metadata) == (
        "x", "completed", {"k": 1}, ["a", "a"], {"strategy": expected})
    assert res.output is out and type(res.metadata["strategy"]) is str
    assert done(r, {}, "partial").status == "partial"
    empty = done(CollaborationRequest(), {})
    assert (empty.status, empty.output, empty.participants, empty.metadata) == (
        "completed", {}, [], {"strategy": "peer_to_peer"})


def test_collaboration_context_defaults():
    a, b = CollaborationContext(), CollaborationContext()
    assert (a.request_id, a.participants, a.strategy, a.metadata) == ("", [], "peer_to_peer", {})
    a.participants.append("x")
    a.metadata["k"] = 1
    assert b.participants == [] and b.metadata == {}


# ---- gather semantics shared by the concurrent strategies ---------------------------------------------

# (strategy, request metadata, the participant whose first call fails, participants)
CONCURRENT = [
    (PeerToPeerStrategy, {}, "b", ["a", "b", "c"]),
    (HubAndSpokeStrategy, {"hub": "h"}, "b", ["a", "b", "c"]),
    (HierarchicalStrategy, {}, "b", ["a", "b", "c"]),
    (FederatedStrategy, {}, "b", ["a", "b", "c"]),
    (MarketplaceStrategy, {}, "b", ["a", "b", "c"]),
    (SwarmStrategy, {"max_rounds": 1}, "b", ["a", "b", "c"]),
]


@pytest.mark.parametrize("cls, metadata, failing, participants", CONCURRENT)
async def test_first_failure_propagates_while_others_run_on(cls, metadata, failing, participants):
    gate_a = asyncio.Event()
    ex = Script(answers={failing: RuntimeError("boom")}, gates={"a": gate_a})
    with pytest.raises(RuntimeError, match="boom"):
        await run(cls(), req(participants, **metadata), ex)
    # All calls of the step were started together; the failing one ended the wait at once.
    assert set(ex.calls) == set(participants)
    assert "a" not in ex.finished and ex.cancelled == []
    gate_a.set()
    await settle()
    assert "a" in ex.finished and ex.cancelled == []
    assert leftover_tasks() == set()


async def test_a_dropped_call_failing_later_is_not_reported_unretrieved():
    gate = asyncio.Event()
    ex = Script(answers={"a": RuntimeError("later"), "b": RuntimeError("first")}, gates={"a": gate})
    reported = []
    loop = asyncio.get_running_loop()
    loop.set_exception_handler(lambda _loop, ctx: reported.append(ctx))
    try:
        with pytest.raises(RuntimeError, match="first"):
            await run(PeerToPeerStrategy(), req(["a", "b"]), ex)
        gate.set()
        await settle()
        import gc
        gc.collect()
        await settle()
    finally:
        loop.set_exception_handler(None)
    assert ex.calls == ["a", "b"] and reported == []


@pytest.mark.parametrize("cls, metadata, failing, participants", CONCURRENT)
async def test_cancelling_the_run_cancels_running_calls(cls, metadata, failing, participants):
    gates = {p: asyncio.Event() for p in participants}
    ex = Script(gates=gates)
    task = asyncio.ensure_future(run(cls(), req(participants, **metadata), ex))
    await settle()
    assert set(ex.calls) == set(participants)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await settle()
    assert sorted(ex.cancelled) == sorted(participants)
    assert leftover_tasks() == set()


async def test_results_follow_start_order_not_finish_order():
    gates = {"a": asyncio.Event(), "b": asyncio.Event(), "c": asyncio.Event()}
    ex = Script(gates=gates)
    task = asyncio.ensure_future(run(PeerToPeerStrategy(), req(["a", "b", "c"]), ex))
    await settle()
    for p in ("c", "b", "a"):
        gates[p].set()
        await settle()
    res = await task
    assert ex.finished == ["c", "b", "a"]
    assert list(res.output["contributions"]) == ["a", "b", "c"]
    assert res.output["contributions"]["a"] == {"output": "a!", "status": "completed"}
    assert leftover_tasks() == set()


async def test_each_call_runs_in_a_context_of_its_own():
    who = contextvars.ContextVar("who", default="caller")
    seen = {}

    async def executor(participant, task_input):
        before = who.get()
        who.set(participant)
        if participant == "b":
            await asyncio.sleep(0)  # one call waits, the others end at once
        seen[participant] = (before, who.get())
        return {"output": participant, "status": "completed"}

    res = await run(PeerToPeerStrategy(), req(["a", "b", "c"]), executor)
    assert seen == {"a": ("caller", "a"), "b": ("caller", "b"), "c": ("caller", "c")}
    assert who.get() == "caller"
    assert [v["output"] for v in res.output["contributions"].values()] == ["a", "b", "c"]
    assert leftover_tasks() == set()


async def test_one_coroutine_answering_two_participants_is_awaited_once():
    async def answer():
        return {"status": "completed"}

    shared = answer()
    res = await run(PeerToPeerStrategy(), req(["a", "b"]), lambda participant, task_input: shared)
    assert res.output["contributions"] == {"a": {"status": "completed"}, "b": {"status": "completed"}}


@pytest.fixture
def package_clock():
    """The package's manual clock, which the loop's slice clock reads."""
    import quarlo._bridge_testing as bridge

    bridge.install_test_clock(False)
    try:
        yield bridge
    finally:
        bridge.remove_test_clock()


async def test_a_step_of_calls_that_never_wait_gives_the_loop_its_passes(package_clock):
    """Calls that end at once take no pass of their own; once they have spent the loop's slice (each
    moves the clock on 1 ms here), the step steps aside and other tasks run between its calls."""
    log = []

    async def executor(participant, task_input):
        package_clock.advance_test_clock(0.001)
        log.append(participant)
        return {"status": "completed"}

    async def other():
        log.append("other")

    asyncio.ensure_future(other())
    participants = [f"p{i}" for i in range(20)]
    res = await run(PeerToPeerStrategy(), req(participants), executor)
    assert list(res.output["contributions"]) == participants
    assert 0 < log.index("other") < len(participants)


async def test_synchronous_executor_failure_closes_started_calls():
    made = []

    def executor(participant, task_input):
        if participant == "b":
            raise ValueError("bad participant")

        async def call():
            return {}

        coro = call()
        made.append(coro)
        return coro

    with pytest.raises(ValueError, match="bad participant"):
        await run(PeerToPeerStrategy(), req(["a", "b"]), executor)
    assert len(made) == 1 and made[0].cr_frame is None  # closed, never left unawaited


# ---- peer to peer -----------------------------------------------------------------------------------

async def test_peer_to_peer():
    task = {"input": "t"}
    ex = Script(answers={"a": [{"n": 1}, {"n": 3}], "b": {"n": 2}})
    res = await run(PeerToPeerStrategy(), req(["a", "b", "a"], task=task, hub="ignored"), ex)
    assert ex.calls == ["a", "b", "a"]
    assert all(i is task for i in ex.raw_inputs) and task == {"input": "t"}
    assert res.output == {"contributions": {"a": {"n": 3}, "b": {"n": 2}}}
    assert list(res.output["contributions"]) == ["a", "b"] and res.participants == ["a", "b", "a"]
    empty = Script()
    res = await run(PeerToPeerStrategy(), req([]), empty)
    assert res.output == {"contributions": {}} and res.status == "completed" and empty.calls == []


async def test_peer_to_peer_refuses_a_list_changed_while_running():
    r = req(["a", "b"])

    async def executor(p, t):
        r.participants.append("late")
        return {}

    with pytest.raises(ValueError, match="changed"):
        await run(PeerToPeerStrategy(), r, executor)


# ---- hub and spoke ----------------------------------------------------------------------------------

@pytest.mark.parametrize("participants, metadata, hub, spokes, calls", [
    (["p1", "p2", "p3"], {}, "p1", ["p2", "p3"], 3),
    (["solo"], {}, "solo", [], 1),
    (["p1", "p2"], {"hub": "boss"}, "boss", ["p1", "p2"], 3),
    (["p1", "p2"], {"hub": None}, "p1", ["p2"], 2),
    (["p1", "p2"], {"hub": ""}, "p1", ["p2"], 2),
    (["p1", "p2", "p1"], {"hub": "p1"}, "p1", ["p2"], 2),
    (["p1", "p2", "p2"], {}, "p1", ["p2"], 3),
])
async def test_hub_and_spoke(participants, metadata, hub, spokes, calls):
    task = {"input": "t", "spoke_outputs": "own"}
    ex = Script(answers={"p2": [{"v": 1}, {"v": 2}]})
    res = await run(HubAndSpokeStrategy(), req(participants, task=task, **metadata), ex)
    assert len(ex.calls) == calls and ex.calls[-1] == hub
    assert list(res.output) == ["hub", "spokes"] and list(res.output["spokes"]) == spokes
    hub_input = ex.inputs[-1]
    assert hub_input["spoke_outputs"] == res.output["spokes"] and list(hub_input) == ["input", "spoke_outputs"]
    for i in ex.inputs[:-1]:
        assert i == {"input": "t", "spoke_outputs": "own"}
    assert task == {"input": "t", "spoke_outputs": "own"}
    if participants.count("p2") == 2 and hub != "p2":
        assert res.output["spokes"]["p2"] == {"v": 2}


async def test_hub_and_spoke_empty_and_hub_failure():
    ex = Script()
    res = await run(HubAndSpokeStrategy(), req([], hub="x"), ex)
    assert res.output == {"hub": {}, "spokes": {}} and ex.calls == []
    ex = Script(answers={"h": KeyError("hub down")})
    with pytest.raises(KeyError):
        await run(HubAndSpokeStrategy(), req(["h", "s1", "s2"]), ex)
    assert ex.finished == ["s1", "s2"]


# ---- hierarchical -----------------------------------------------------------------------------------

async def test_hierarchical_levels():
    ex = Script(answers={"m": lambda t: {"saw": sorted(t["children"])}})
    task = {"input": "t", "children": "own"}
    res = await run(HierarchicalStrategy(), req(["x"], task=task, levels=[["w1", "w2"], ["m"]]), ex)
    assert ex.calls[:2] == ["w1", "w2"] and ex.calls[2] == "m"
    assert ex.inputs[0]["children"] == {} and ex.inputs[2]["children"] == {
        "w1": {"output": "w1!", "status": "completed"}, "w2": {"output": "w2!", "status": "completed"}}
    assert res.output["root"] == {"m": {"saw": ["w1", "w2"]}} and len(res.output["tiers"]) == 2
    assert task == {"input": "t", "children": "own"}


@pytest.mark.parametrize("levels", [None, [], (), "", {}, iter(())])
async def test_hierarchical_without_levels(levels):
    ex = Script()
    md = {} if levels is None else {"levels": levels}
    res = await run(HierarchicalStrategy(), req(["p1", "p2"], **md), ex)
    assert ex.calls == ["p1", "p2"] and ex.inputs[0] == {"input": "t", "children": {}}
    assert res.output["tiers"] == [res.output["root"]] and list(res.output["root"]) == ["p1", "p2"]
    res = await run(HierarchicalStrategy(), req([], **md), Script())
    assert res.output == {"root": {}, "tiers": [{}]}


async def test_hierarchical_empty_middle_level_and_stray_ids():
    ex = Script()
    res = await run(HierarchicalStrategy(), req(["p1", "p2"], levels=[["p1"], [], ["p3"]]), ex)
    assert ex.calls == ["p1", "p3"] and ex.inputs[1]["children"] == {}
    assert len(res.output["tiers"]) == 3 and res.output["tiers"][1] == {}


# ---- federated --------------------------------------------------------------------------------------

@pytest.mark.parametrize("participants, task, metadata, expected", [
    (["A", "B"], {"items": [1, 2, 3, 4, 5], "k": "v"}, {},
     {"A": {"items": [1, 3, 5], "k": "v"}, "B": {"items": [2, 4], "k": "v"}}),
    (["A", "B", "C"], {"items": [1]}, {}, {"A": {"items": [1]}, "B": {"items": []}, "C": {"items": []}}),
    (["A", "B"], {"items": []}, {}, {"A": {"items": []}, "B": {"items": []}}),
    (["A", "B"], {"items": "xy"}, {}, {"A": {"items": "xy"}, "B": {"items": "xy"}}),
    (["A", "B"], {"items": [1, 2]}, {"partitions": {"A": {"mine": 1}, "Z": 0}},
     {"A": {"mine": 1}, "B": {"items": [1, 2]}}),
    (["A", "B"], {"items": [1, 2]}, {"partitions": ["not", "a", "dict"]}, {"A": {"items": [1]}, "B": {"items": [2]}}),
    (["A", "B", "A"], {"items": [1, 2, 3]}, {}, {"A": {"items": [3]}, "B": {"items": [2]}}),
])
def test_partition(participants, task, metadata, expected):
    assert _partition(req(participants, task=task, **metadata)) == expected


async def test_federated_runs_partitions():
    task = {"t": 1}
    ex = Script(answers={"A": {"a": 1}, "B": [{"b": 1}]})
    res = await run(FederatedStrategy(), req(["A", "B"], task=task, partitions={"A": None}), ex)
    assert ex.raw_inputs[0] is None and ex.raw_inputs[1] is task
    assert res.output == {"partitions": {"A": {"a": 1}, "B": {"b": 1}}}
    res = await run(FederatedStrategy(), req([]), Script())
    assert res.output == {"partitions": {}}


# ---- marketplace ------------------------------------------------------------------------------------

@pytest.mark.parametrize("participants, bids, winner, scores", [
    (["b", "a"], {}, "a", {"b": 0.5, "a": 0.5}),
    (["a", "b"], {"a": 0.2, "b": 0.9}, "b", {"a": 0.2, "b": 0.9}),
    (["a", "b"], {"a": "0.75", "b": " 7.5e-1 "}, "a", {"a": 0.75, "b": 0.75}),
    (["a", "b"], {"a": -0.5, "b": -0.1}, "b", {"a": -0.5, "b": -0.1}),
    (["a", "b"], {"a": True, "b": 1}, "a", {"a": 1.0, "b": 1.0}),
    (["solo"], {"solo": 0.0}, "solo", {"solo": 0.0}),
])
async def test_marketplace(participants, bids, winner, scores):
    def answer(p):
        return lambda t: ({"confidence": bids[p]} if p in bids else {}) if t.get("phase") == "bid" else {"did": p}

    task = {"input": "t", "phase": "own"}
    ex = Script(answers={p: answer(p) for p in participants})
    res = await run(MarketplaceStrategy(), req(participants, task=task), ex)
    assert res.output == {"winner": winner, "output": {"did": winner}, "bids": scores}
    assert list(res.output) == ["winner", "output", "bids"] and list(res.output["bids"]) == list(scores)
    assert all(i["phase"] == "bid" for i in ex.inputs[:-1]) and ex.raw_inputs[-1] is task
    assert len(ex.calls) == len(participants) + 1 and task["phase"] == "own"


async def test_marketplace_duplicates_empty_and_bad_confidence():
    ex = Script(answers={"a": [{"confidence": 0.1}, {"confidence": 0.9}, {"won": True}]})
    res = await run(MarketplaceStrategy(), req(["a", "a"]), ex)
    assert res.output["bids"] == {"a": 0.9} and ex.calls == ["a", "a", "a"]
    ex = Script()
    res = await run(MarketplaceStrategy(), req([]), ex)
    assert res.output == {"winner": "", "output": {}, "bids": {}} and ex.calls == []
    for bad, err in [(None, TypeError), ({"x": 1}, TypeError), ("high", ValueError), (float("nan"), ValueError)]:
        ex = Script(answers={"a": {"confidence": bad}})
        with pytest.raises(err, match="'a'"):
            await run(MarketplaceStrategy(), req(["a", "b"]), ex)
        assert len(ex.calls) == 2  # no task call


# ---- blackboard -------------------------------------------------------------------------------------

async def test_blackboard_rounds_and_snapshots():
    session = CollaborationSession()
    ex = Script()
    res = await run(BlackboardStrategy(), req(["A", "B"]), ex, session)
    assert ex.calls == ["A", "B"] * 3
    board = session.shared_context["blackboard"]
    assert res.output["blackboard"] is board and res.output["converged"] is False
    assert [(e["participant"], e["round"]) for e in board] == [("A", 0), ("B", 0), ("A", 1), ("B", 1), ("A", 2),
                                                                ("B", 2)]
    assert list(board[0]) == ["participant", "round", "output"]
    assert ex.inputs[0]["blackboard"] == [] and ex.inputs[1]["blackboard"] == [board[0]]
    assert ex.raw_inputs[1]["blackboard"] is not board


@pytest.mark.parametrize("done_value, converged, calls", [
    (True, True, ["A", "B", "C", "A", "B"]), (1, True, ["A", "B", "C", "A", "B"]),
    ("yes", True, ["A", "B", "C", "A", "B"]), (False, False, ["A", "B", "C"] * 3), (0, False, ["A", "B", "C"] * 3),
    ("", False, ["A", "B", "C"] * 3), (None, False, ["A", "B", "C"] * 3),
])
async def test_blackboard_done(done_value, converged, calls):
    ex = Script(answers={"B": [{}, {"done": done_value}, {}]})
    res = await run(BlackboardStrategy(), req(["A", "B", "C"]), ex)
    assert ex.calls == calls and res.output["converged"] is converged


@pytest.mark.parametrize("rounds, calls", [("2", 2), (" -1 ", 0), (2.9, 2), (0, 0), (-3, 0), (True, 1), (False, 0)])
async def test_round_counts(rounds, calls):
    ex = Script()
    await run(BlackboardStrategy(), req(["A"], max_rounds=rounds), ex)
    assert len(ex.calls) == calls
    ex = Script()
    res = await run(SwarmStrategy(), req(["A"], max_rounds=rounds), ex)
    assert len(ex.calls) == calls and len(res.output["rounds"]) == calls


@pytest.mark.parametrize("rounds", [None, [], {}, "2.0", "two", float("inf"), float("nan"), 10001, "99999999999999999999"])
async def test_bad_round_counts_fail_before_any_call(rounds):
    for cls in (BlackboardStrategy, SwarmStrategy):
        ex = Script()
        session = CollaborationSession()
        with pytest.raises(ValueError, match="max_rounds"):
            await run(cls(), req(["A"], max_rounds=rounds), ex, session)
        assert ex.calls == []
    assert session.shared_context == {} or session.shared_context == {"blackboard": []}


async def test_cancelling_a_blackboard_run_cancels_its_turn_and_keeps_the_board():
    gate = asyncio.Event()
    ex = Script(gates={"B": gate})
    session = CollaborationSession()
    task = asyncio.ensure_future(run(BlackboardStrategy(), req(["A", "B"]), ex, session))
    await settle()
    assert ex.calls == ["A", "B"]  # B's turn is waiting; nothing after it started
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await settle()
    assert ex.cancelled == ["B"] and ex.finished == ["A"]
    assert [(e["participant"], e["round"]) for e in session.shared_context["blackboard"]] == [("A", 0)]
    assert leftover_tasks() == set()


async def test_blackboard_continues_a_board_and_keeps_entries_on_failure():
    session = CollaborationSession(shared_context={"blackboard": [{"old": 1}]})
    ex = Script(answers={"B": [{}, RuntimeError("late")]})
    task = {"input": "t", "blackboard": "own"}
    with pytest.raises(RuntimeError):
        await run(BlackboardStrategy(), req(["A", "B"], task=task), ex, session)
    board = session.shared_context["blackboard"]
    assert board[0] == {"old": 1} and [(e["participant"], e["round"]) for e in board[1:]] == [("A", 0), ("B", 0),
                                                                                               ("A", 1)]
    assert ex.inputs[0]["blackboard"] == [{"old": 1}] and list(ex.inputs[0]) == ["input", "blackboard"]
    assert task["blackboard"] == "own"
    res = await run(BlackboardStrategy(), req([], max_rounds=5), Script(), CollaborationSession())
    assert res.output == {"blackboard": [], "converged": False}


# ---- swarm ------------------------------------------------------------------------------------------

async def test_swarm_rounds():
    task = {"input": "t", "shared": "own"}
    counter = {"n": 0}

    def answer(t):
        counter["n"] += 1
        return {"n": counter["n"], "saw": sorted(t["shared"])}

    ex = Script(answers={"a": answer, "b": answer})
    res = await run(SwarmStrategy(), req(["a", "b"], task=task), ex)
    assert len(ex.calls) == 6 and len(res.output["rounds"]) == 3
    assert res.output["final"] is res.output["rounds"][2]
    assert ex.inputs[0]["shared"] == {} and ex.inputs[2]["shared"] == res.output["rounds"][0]
    assert res.output["rounds"][1]["a"]["saw"] == ["a", "b"] and task["shared"] == "own"
    res = await run(SwarmStrategy(), req([]), Script())
    assert res.output == {"rounds": [{}, {}, {}], "final": {}}
    res = await run(SwarmStrategy(), req(["a"], max_rounds=0), Script())
    assert res.output == {"rounds": [], "final": {}}


async def test_swarm_duplicates_and_failure_in_second_round():
    ex = Script(answers={"a": [{"v": 1}, {"v": 2}, {"v": 3}, {"v": 4}]})
    res = await run(SwarmStrategy(), req(["a", "a"], max_rounds=2), ex)
    assert res.output["rounds"] == [{"a": {"v": 2}}, {"a": {"v": 4}}]
    ex = Script(answers={"b": [{}, ValueError("round two")]})
    with pytest.raises(ValueError, match="round two"):
        await run(SwarmStrategy(), req(["a", "b"]), ex)
    assert ex.calls.count("a") == 2
