"""How much of a long file's load falls on the event loop thread: a 45 MB text file and a 58 MB JSON
file (4 million values: integers past 64 bits, NaN, floats and non-ASCII text), loaded on an asyncio
loop.

  quarlo: await TextLoader().load(path), await JSONLoader().load(path) (the file is read and checked
          on a worker thread; the loop thread makes the str, which a worker then fills; the JSON text
          is written back indented by two, as json.dumps(indent=2, ensure_ascii=False) writes it)
  to_thread (the fair peer): await asyncio.to_thread(read), `read` being Python's own reading of the
          file: open(path, encoding="utf-8").read() (universal newlines, as the loader reads text),
          json.dumps(json.load(f), indent=2, ensure_ascii=False) for the JSON file; the usual way to
          keep a blocking read off an asyncio loop
  on the loop (for reference): the same `read` called on the loop thread, which is what the text
          costs to build there
Rounds alternate between the three, the one that goes first changing every round, and every round
checks that all three gave the same text. Figures per file, in ms, best and median over the rounds:
the loop thread's CPU time over the awaited call (time.thread_time, so load from other processes does
not count; every loop step in it counts, collections included) and the call's wall time. Goals: the
loop thread's time of a quarlo load at most 0.5x the on-loop read's, and its wall time at most the
to_thread peer's.
"""
import asyncio
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from _peers import alternate  # noqa: E402

from quarlo.runtime.knowledge.loaders import JSONLoader, TextLoader  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))


def write_files(folder):
    line = "plain text of a long file, caf\u00e9\r\n".encode()
    text = os.path.join(folder, "long.txt")
    with open(text, "wb") as f:
        f.write(line * (48_000_000 // len(line)))
    words = ["123456789012345678901234567890", "NaN", "1.5", '"caf\u00e9"'] * 1_000_000
    data = os.path.join(folder, "long.json")
    with open(data, "w", encoding="utf-8") as f:
        f.write("[" + ", ".join(words) + "]")
    return text, data


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.dumps(json.load(f), indent=2, ensure_ascii=False)


def timed_on(loop, coro_fn):
    """Runs coro_fn() to its end on `loop`; (its text, the loop thread's CPU seconds)."""
    async def run():
        cpu = time.thread_time()
        text = await coro_fn()
        return text, time.thread_time() - cpu
    return loop.run_until_complete(run())


def main():
    loop = asyncio.new_event_loop()
    with tempfile.TemporaryDirectory() as folder:
        text_path, json_path = write_files(folder)
        files = [("text, 45 MB", text_path, TextLoader(), read_text),
                 ("JSON, 58 MB of text", json_path, JSONLoader(), read_json)]
        print(f"long file loads on an asyncio loop, {ROUNDS} rounds (load {os.getloadavg()[0]:.1f})")
        for label, path, loader, read in files:
            async def quarlo(loader=loader, path=path):
                return (await loader.load(path)).content

            async def to_thread(read=read, path=path):
                return await asyncio.to_thread(read, path)

            async def on_loop(read=read, path=path):
                return read(path)

            cpu = {"quarlo": [], "to_thread": [], "on the loop": []}

            def check(results):
                texts = {name: got[0] for name, got in results.items()}
                assert len(set(map(len, texts.values()))) == 1 and len(set(texts.values())) == 1, label
                for name, got in results.items():
                    cpu[name].append(got[1])

            walls = alternate({name: (lambda fn=fn: timed_on(loop, fn)) for name, fn in
                               [("quarlo", quarlo), ("to_thread", to_thread), ("on the loop", on_loop)]},
                              ROUNDS, check)
            print(label)
            for name in cpu:
                best, median = walls[name]
                print(f"  {name:<12} loop thread: best {min(cpu[name]) * 1e3:7.2f} ms  median "
                      f"{statistics.median(cpu[name]) * 1e3:7.2f} ms   wall: best {best * 1e3:7.1f} ms  median "
                      f"{median * 1e3:7.1f} ms")
            share = statistics.median(cpu["quarlo"]) / statistics.median(cpu["on the loop"])
            wall = walls["quarlo"][1] / walls["to_thread"][1]
            print(f"  outputs matched in every round; quarlo's loop thread / the on-loop read's: {share:.3f} "
                  f"(goal <= 0.5); quarlo's wall / to_thread's: {wall:.2f} (goal <= 1)")
    loop.close()


if __name__ == "__main__":
    main()
