"""What a call leaves behind: the bytes Python's allocator still holds after calling it many times."""
import gc
import tracemalloc

# What a call that keeps nothing may still show: a free list or a dict that grew once on the way,
# more in a busy suite. A call that keeps an object (100 bytes or so) shows a hundred times this.
SMALL = 16 * 1024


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
