"""Letting go of a communication runtime whose messages hold objects with finalisers.

A finaliser run while the runtime is being freed may start a collection, or let other threads have
the GIL while theirs runs. Each case runs in a child interpreter, so that a collection walking a
runtime that is half freed crashes the child, not the suite.
"""
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import asyncio, faulthandler, gc, itertools, sys, threading, time
    from quarlo.swarm import InMemoryCommunicationRuntime, Message, MessageEnvelope

    faulthandler.enable()
    finaliser, threads, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    ran = itertools.count()
    mine = threading.local()  # each thread's other runtime, which its finalisers write to

    class Finalised:
        def __del__(self):
            n = next(ran)
            if finaliser == "collect":
                gc.collect()
            elif finaliser == "sleep":
                time.sleep(0.0001)
            else:  # writes to another runtime: makes and files messages while this one is freed
                rt = mine.other
                msg = Message(sender_id="f", receiver_id="g", content={"n": n})
                coro = rt.send(MessageEnvelope(message=msg, ttl=1e9)) if finaliser == "send" else \\
                    rt.broadcast("f", {"n": n}, ["g%d" % i for i in range(20)])
                try:
                    coro.send(None)
                except StopIteration:
                    return
                coro.close()

    def work():
        async def main():
            mine.other = InMemoryCommunicationRuntime()
            for _ in range(rounds):
                rt = InMemoryCommunicationRuntime()
                for i in range(8):
                    msg = Message(sender_id="a%d" % i, receiver_id="b", content={"v": Finalised()},
                                  metadata={"w": Finalised()})
                    await rt.send(MessageEnvelope(message=msg, ttl=1e9))
                await rt.broadcast("s", {"x": 1}, ["o%d" % i for i in range(300)])
                del rt
        asyncio.run(main())

    workers = [threading.Thread(target=work) for _ in range(threads)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    gc.collect()
    print(next(ran))
""")


@pytest.mark.parametrize("finaliser, threads, rounds", [
    ("collect", 1, 40),
    ("sleep", 4, 150),
    ("send", 4, 100),
    ("broadcast", 4, 60),
])
def test_a_runtime_let_go_while_finalisers_run_collections_or_other_threads(finaliser, threads, rounds):
    done = subprocess.run([sys.executable, "-c", CHILD, finaliser, str(threads), str(rounds)],
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-3000:]
    # every finaliser ran: each message's content and metadata value was let go once
    assert done.stdout.split() == [str(threads * rounds * 16)]
