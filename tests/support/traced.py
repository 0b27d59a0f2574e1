"""What a call leaves behind: the bytes Python's allocator still holds after calling it many times."""
import gc
import tracemalloc


def bytes_kept(call, times=3000):
    """The traced bytes still held after `times` calls of `call`. As many calls run before the count
    starts: the first makes what is kept for the process, and the caches and free lists they fill are
    full by then."""
    for _ in range(times):
        call()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(times):
            call()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
