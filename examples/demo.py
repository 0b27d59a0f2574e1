"""A short tour of what quarlo offers so far. Run with `make demo`."""
import asyncio
import inspect
import pkgutil

import quarlo


async def main() -> None:
    print(f"quarlo {quarlo.__version__}")
    modules = [m.name for m in pkgutil.walk_packages(quarlo.__path__, "quarlo.")]
    print(f"{len(modules)} modules: {', '.join(modules)}")

    import quarlo._bridge_testing as bridge

    async def tool(x: int) -> int:
        await asyncio.sleep(0.01)
        return x * 2

    print("C++ awaiting a Python coroutine:", await bridge.call_async(tool, 21))
    print("blocking C++ work on worker threads:", await asyncio.gather(*(bridge.add_later(i, i, 20) for i in range(4))))
    print("an async def shim over C++:", inspect.signature(bridge.shimmed), await bridge.shimmed(1, c="z"))

    from quarlo.errors.tool import ToolNotFoundError
    from quarlo.events import EventEmitter
    from quarlo.tools import tool
    from quarlo.tools.builtin.calculator import CalculatorTool

    @tool
    async def add(a: int, b: int = 1) -> int:
        """Adds two numbers."""
        return a + b

    print("a tool from a function:", add.name, add.input_schema, "->", await add.execute(a=2, b=3))
    print("the calculator:", await CalculatorTool().execute(expression="2 ** 10 + 3 * (4 - 1)"))
    emitter = EventEmitter()

    async def on_done(event):
        print("event:", event.name, event.data)

    emitter.on("tool.done", on_done)
    await emitter.emit("tool.done", {"tool": "add"})
    print("an error of the hierarchy:", repr(ToolNotFoundError("search")), ToolNotFoundError("search").details)


if __name__ == "__main__":
    asyncio.run(main())
