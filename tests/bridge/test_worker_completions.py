"""How finished worker jobs get back to their event loop: many at once, from several loops, on a loop
that cannot watch a file descriptor, and after the loop has gone."""
import asyncio
import gc
import os
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import quarlo._bridge_testing as b


def collected(ref, tries=500):
    """Whether the object behind `ref` is freed within `tries` collections, 10 ms apart: a count,
    not a deadline, as one collection of a test process's heap takes seconds on a loaded machine."""
    for _ in range(tries):
        gc.collect()
        if ref() is None:
            return True
        time.sleep(0.01)
    return False


async def test_many_jobs_finishing_together_all_resolve_in_order():
    results = await asyncio.gather(*(b.call_on_worker(lambda i=i: i * i) for i in range(300)))
    assert results == [i * i for i in range(300)]


def test_loops_on_two_threads_each_get_their_own_results():
    got, errors = {}, []

    def run(name):
        async def jobs():
            return [await b.call_on_worker(lambda i=i: (name, i)) for i in range(100)]

        try:
            got[name] = asyncio.run(jobs())
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(n,)) for n in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not errors
    assert got == {n: [(n, i) for i in range(100)] for n in ("a", "b")}


class NoReaderLoop(asyncio.SelectorEventLoop):
    """A loop that cannot watch file descriptors (as some custom loops)."""

    def add_reader(self, *args):
        raise NotImplementedError


def test_a_loop_that_cannot_watch_descriptors_still_gets_results():
    async def jobs():
        one = await b.call_on_worker(lambda: 42)
        return one, await asyncio.gather(*(b.call_on_worker(lambda i=i: i) for i in range(50)))

    loop = NoReaderLoop()
    try:
        assert loop.run_until_complete(jobs()) == (42, list(range(50)))
    finally:
        loop.close()


def test_finished_loops_leave_no_descriptor_and_are_freed():
    def open_fds():
        return len(os.listdir("/proc/self/fd"))

    async def one_job():
        return await b.call_on_worker(lambda: 7)

    asyncio.run(one_job())  # the pool's threads exist from here on
    before = open_fds()
    refs = []
    for _ in range(30):
        loop = asyncio.new_event_loop()
        assert loop.run_until_complete(one_job()) == 7
        loop.close()
        refs.append(weakref.ref(loop))
        del loop
    assert all(collected(r) for r in refs)
    assert open_fds() <= before


def test_a_job_finishing_after_its_loop_closed_lets_the_loop_go():
    started, release = threading.Event(), threading.Event()

    def slow():
        started.set()
        release.wait(10)
        return "late"

    async def wait_for_slow():
        return await b.call_on_worker(slow)

    loop = asyncio.new_event_loop()
    task = loop.create_task(wait_for_slow())
    loop.run_until_complete(asyncio.sleep(0))
    assert started.wait(10)
    task.cancel()
    loop.run_until_complete(asyncio.gather(task, return_exceptions=True))
    loop.close()
    release.set()
    ref = weakref.ref(loop)
    del loop, task
    # Later loops keep working, and the closed one is not held by its late result.
    async def quick():
        return await b.call_on_worker(lambda: 1)

    for _ in range(3):
        assert asyncio.run(quick()) == 1
    assert collected(ref)


def test_a_forked_child_gets_workers_of_its_own():
    """The parent's workers (of both pools) do not exist in a child made by fork(): the child's jobs
    run on workers it starts itself (the parent's are woken for nothing), and the parent's jobs still finish."""
    code = textwrap.dedent("""
        import asyncio, os, sys
        import quarlo._bridge_testing as b

        async def jobs(sign):
            return await asyncio.gather(*(b.call_on_worker(lambda i=i: sign * i) for i in range(20)))

        async def parent():
            assert await jobs(1) == list(range(20))
            pid = os.fork()
            if pid == 0:
                try:
                    asyncio.events._set_running_loop(None)
                    got = asyncio.run(asyncio.wait_for(jobs(-1), 10))
                    # The pool of the package's own jobs is renewed as the one for user code is.
                    added = asyncio.run(asyncio.wait_for(b.add_later(1, 2, ms=1), 10))
                    code = 0 if got == [-i for i in range(20)] and added == 3 else 4
                except BaseException:
                    code = 3
                os._exit(code)
            assert await b.call_on_worker(lambda: "parent") == "parent"
            _, status = os.waitpid(pid, 0)
            return os.waitstatus_to_exitcode(status)

        sys.exit(asyncio.run(parent()))
    """)
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_the_first_job_returns_with_the_worker_pool_whole():
    """The bridge's workers start on the first job, off the loop's thread (the first one starts the
    others); that job's awaiter resumes only once they are all up, so no thread appears after it.
    In a child, whose first job is the test's."""
    code = textwrap.dedent("""
        import asyncio, os, threading
        import quarlo._bridge_testing as b

        def tasks():
            return set(os.listdir("/proc/self/task"))

        alone = tasks()
        assert asyncio.run(b.add_later(1, 2, ms=0)) == 3
        before, seen, done = tasks(), set(), threading.Event()

        def watch():
            while not done.is_set():
                seen.update(tasks())

        watcher = threading.Thread(target=watch)
        watcher.start()

        async def more():
            return await asyncio.gather(*(b.add_later(i, 1, ms=0) for i in range(300)))

        assert asyncio.run(more()) == [i + 1 for i in range(300)]
        done.set()
        watcher.join()
        seen.discard(str(watcher.native_id))
        print(len(alone), len(before), len(seen - before))
    """)
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    alone, before, appeared = map(int, done.stdout.split())
    # One worker per core, at least 4, all up when the first job returned; none started later.
    assert (before - alone >= 4, appeared) == (True, 0), done.stdout
