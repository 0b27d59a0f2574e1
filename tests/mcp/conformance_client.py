"""The client program the MCP conformance suite runs: MCPSession over HTTPTransport.

Usage: python conformance_client.py SERVER_URL (the suite appends the URL and names the scenario in
MCP_CONFORMANCE_SCENARIO).
"""

import asyncio
import os
import sys

from quarlo.tools.mcp import HTTPTransport, MCPSession


async def main(url: str) -> None:
    scenario = os.environ.get("MCP_CONFORMANCE_SCENARIO", "")
    session = MCPSession(HTTPTransport(url), timeout=20.0)
    await session.initialize()
    try:
        tools = await session.tools_list()
        for tool in tools:
            if tool["name"] == "add_numbers":
                print(await session.tools_call("add_numbers", {"a": 5, "b": 3}))
        print(f"{scenario}: {len(tools)} tools")
    finally:
        await session.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[-1]))
