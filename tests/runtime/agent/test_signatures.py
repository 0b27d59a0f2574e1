"""Every public callable of the agent package has a signature, and it matches the type stub."""
import ast
import importlib
import inspect
import pathlib

import pytest

STUBS = pathlib.Path(__file__).resolve().parents[3] / "stubs" / "quarlo" / "runtime" / "agent"
MODULES = ["contracts", "interfaces", "conversation", "observability", "runtime", "loops.common", "loops.chat",
           "loops.react", "loops.swarm", "loops.calling.grounding", "loops.calling.tool"]


def stub_functions(module):
    path = STUBS / (module.replace(".", "/") + ".pyi")
    tree = ast.parse(path.read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            out[node.name] = node
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    out[f"{node.name}.{item.name}"] = item
    return out


def names(fn_node):
    a = fn_node.args
    return [x.arg for x in a.posonlyargs + a.args + a.kwonlyargs]


@pytest.mark.parametrize("module", MODULES)
def test_signatures_match_the_stubs(module):
    mod = importlib.import_module("quarlo.runtime.agent." + module)
    checked = 0
    for qual, node in stub_functions(module).items():
        owner, _, attr = qual.rpartition(".")
        obj = getattr(getattr(mod, owner), attr) if owner else getattr(mod, attr)
        if isinstance(obj, property) or attr == "name":
            continue
        if attr == "__init__":
            expected = names(node)[1:]
            assert list(inspect.signature(getattr(mod, owner)).parameters) == expected, qual
        else:
            expected = names(node)
            params = list(inspect.signature(obj).parameters)
            assert params == expected, qual
            assert inspect.iscoroutinefunction(obj) == isinstance(node, ast.AsyncFunctionDef), qual
        checked += 1
    assert checked > 0


async def test_argument_errors_are_pythons_own():
    from quarlo.runtime.agent import AgentRuntime, InMemoryConversationManager
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        AgentRuntime(bogus=1)
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        await InMemoryConversationManager().get_history()
