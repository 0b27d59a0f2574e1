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


if __name__ == "__main__":
    asyncio.run(main())
