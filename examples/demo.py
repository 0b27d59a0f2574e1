"""A short tour of quarlo. Run with `make demo`."""
import asyncio
import pathlib
import sys

import quarlo
from quarlo.errors.tool import ToolNotFoundError
from quarlo.events import EventEmitter
from quarlo.tools import tool
from quarlo.tools.builtin.calculator import CalculatorTool

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import tool_chat  # noqa: E402  (examples/tool_chat.py)


@tool
async def add(a: int, b: int = 1) -> int:
    """Adds two numbers."""
    return a + b


async def main() -> None:
    print(f"quarlo {quarlo.__version__}")
    print("a tool from a function:", add.name, add.input_schema)
    print("  add.execute(a=2, b=3) ->", await add.execute(a=2, b=3))
    print("the calculator:", await CalculatorTool().execute(expression="2 ** 10 + 3 * (4 - 1)"))

    emitter = EventEmitter()

    async def on_done(event):
        print("event:", event.name, event.data)

    emitter.on("tool.done", on_done)
    await emitter.emit("tool.done", {"tool": "add"})
    print("an error of the hierarchy:", repr(ToolNotFoundError("search")), ToolNotFoundError("search").details)

    print("a tool-calling chat (examples/tool_chat.py):")
    question = "What is 17.5 plus 24.25?"
    print("  user:", question)
    print("  assistant:", await tool_chat.ask(tool_chat.make_provider(), question))


if __name__ == "__main__":
    asyncio.run(main())
