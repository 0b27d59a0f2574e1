"""The README's programs run as they stand, each in a fresh interpreter in a folder of its own, and print
the output the README shows after them: the quick start with its configuration saved as app.yaml, the
others with a loopback stand-in of an OpenAI-compatible server to talk to."""
import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest
from openai_standin import ToolCallingModel

import quarlo

README = pathlib.Path(__file__).resolve().parents[1] / "README.md"


def quick_start():
    text = README.read_text(encoding="utf-8")
    section = text[text.index("## Quick start"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"```(\w*)\n(.*?)```", section, re.S)
    assert [kind for kind, _ in blocks] == ["yaml", "python", ""]
    return [body for _, body in blocks]


def test_the_quick_start_prints_what_the_readme_shows(tmp_path):
    config, program, shown = quick_start()
    (tmp_path / "app.yaml").write_text(config)
    (tmp_path / "app.py").write_text(program)
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLO_")}
    env["PYTHONPATH"] = str(pathlib.Path(quarlo.__file__).resolve().parent)
    done = subprocess.run([sys.executable, "app.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == shown
    assert (tmp_path / "helpdesk-memory.db").exists()


# Blocks whose output depends on the model server they talk to: what they print against the loopback
# stand-in (tests/support/openai_standin.py), which every block is given through QUARLO_BASE_URL.
STAND_IN_OUTPUT = {"A tool-calling chat": "It is 42 and 0.75\n"}


def programs():
    """(section title, program, the output shown after it or None) for every Python block after the quick
    start; a program's output is the untagged block right after it."""
    text = README.read_text(encoding="utf-8")
    found = []
    for section in re.split(r"\n(?=## )", text):
        title = section.splitlines()[0].removeprefix("## ").strip()
        if title == "Quick start":
            continue
        blocks = re.findall(r"```(\w*)\n(.*?)```", section, re.S)
        for (kind, body), following in zip(blocks, blocks[1:] + [None]):
            if kind == "python":
                shown = following[1] if following is not None and following[0] == "" else None
                found.append(pytest.param(title, body, shown, id=re.sub(r"\W+", "-", title.lower())))
    return found


def test_every_readme_program_shows_or_checks_its_output():
    listed = [case.values for case in programs()]
    assert {title for title, _, _ in listed} >= {"A tool-calling chat", "A knowledge base", "Workflows",
                                                  "Evaluation", "Models and retrieval-augmented generation"}
    for title, _, shown in listed:
        assert shown is not None or title in STAND_IN_OUTPUT, f"a program of {title!r} shows no output"


@pytest.mark.parametrize("title, program, shown", programs())
def test_a_readme_program_prints_what_the_readme_shows(title, program, shown, tmp_path, loopback_server):
    ToolCallingModel.bodies = []
    server = loopback_server(ToolCallingModel)
    (tmp_path / "program.py").write_text(program)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUARLO_", "OPENAI_"))}
    env.update(PYTHONPATH=str(pathlib.Path(quarlo.__file__).resolve().parent), QUARLO_BASE_URL=server.url("/v1"),
               OPENAI_API_KEY="sk-test")
    done = subprocess.run([sys.executable, "program.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == (shown if shown is not None else STAND_IN_OUTPUT[title])
    if shown is None:
        assert len(ToolCallingModel.bodies) == 2    # the tool round and the answer, through the stand-in


def readme_problems():
    """The README's problems(), taken from its program (imports, BUILT_IN and the function) without the rest."""
    text = README.read_text(encoding="utf-8")
    (program,) = [body for body in re.findall(r"```python\n(.*?)```", text, re.S) if "def problems(" in body]
    keep = [node for node in ast.parse(program).body
            if isinstance(node, (ast.Import, ast.ImportFrom))
            or (isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["BUILT_IN"])
            or (isinstance(node, ast.FunctionDef) and node.name == "problems")]
    names = {}
    exec(compile(ast.Module(keep, []), "README.md", "exec"), names)
    return names["problems"]


def graph(edges, kinds=()):
    from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeDefinition, WorkflowDefinition

    kinds = dict(kinds)
    names = dict.fromkeys(end for source, target, *_ in edges for end in (source, target))
    return WorkflowDefinition("g", "1", "", [NodeDefinition(n, kinds.get(n, "decision")) for n in names],
                              [EdgeDefinition(*edge) for edge in edges])


@pytest.mark.parametrize("edges, kinds, joins", [
    # a join of an approval branch and another branch: named, and the approval flagged
    ([("start", "approve"), ("start", "prepare"), ("approve", "send"), ("prepare", "send")],
     {"approve": "human_approval"}, [("send", ["approve", "prepare"], "approve")]),
    # branches of unequal length
    ([("start", "a1"), ("a1", "a2"), ("a2", "end"), ("start", "b"), ("b", "end")], {}, [("end", ["a2", "b"], None)]),
    # three sources, one of them reached by a failure edge
    ([("a", "z"), ("b", "z", "failure"), ("c", "z")], {}, [("z", ["a", "b", "c"], None)]),
    # no join: a chain, two edges from one node (success and failure), a self-loop beside one edge
    ([("a", "b"), ("b", "c"), ("b", "c", "failure"), ("c", "c"), ("c", "d")], {}, []),
    # the approval one node up a branch: the join runs without it, as when it is a source
    ([("start", "approve"), ("approve", "log"), ("log", "send"), ("start", "prepare"), ("prepare", "send")],
     {"approve": "human_approval"}, [("send", ["log", "prepare"], "approve")]),
    # the approval further up, past a fork of its own, and another that is a start node
    ([("approve", "x"), ("x", "y1"), ("x", "y2"), ("y1", "end"), ("y2", "end"), ("start", "z"), ("z", "end")],
     {"approve": "human_approval"}, [("end", ["y1", "y2", "z"], "approve")]),
    # the approval before the fork gates what follows it: no join
    ([("start", "approve"), ("approve", "prepare"), ("approve", "send")], {"approve": "human_approval"}, []),
    # an approval on every path to a join gates it: the join is named, the approval is not
    ([("start", "approve"), ("approve", "a"), ("approve", "b"), ("a", "send"), ("b", "send")],
     {"approve": "human_approval"}, [("send", ["a", "b"], None)]),
    # an approval behind the join gates nothing of it
    ([("start", "a"), ("start", "b"), ("a", "j"), ("b", "j"), ("j", "approve"), ("approve", "after")],
     {"approve": "human_approval"}, [("j", ["a", "b"], None)]),
])
def test_the_readmes_problems_names_each_join_and_an_approval_that_gates_nothing(edges, kinds, joins):
    found = [p for p in readme_problems()(graph(edges, kinds)) if "first edge fires" in p or "gates nothing" in p]
    expected = []
    for node, sources, approval in joins:
        expected.append(f"node {node!r}: edges from {', '.join(map(repr, sources))}: runs when the first edge fires")
        if approval:
            expected.append(f"node {node!r}: {approval!r} is a human_approval node on some of its paths but not "
                            "all, an approval that gates nothing")
    assert found == expected


TELEMETRY_CHECK = """
import asyncio
from quarlo import Engine

async def main():
    async with Engine(config_path="app.yaml") as engine:
        collector = engine.container.observability_collector()
        print(collector._trace_exporters, collector._metrics_exporters, flush=True)
        print([type(m).__name__ for m in engine.container.middleware_pipeline().middleware], flush=True)

asyncio.run(main())
"""


def test_the_telemetry_configuration_exports_over_otlp_and_records_spans(tmp_path):
    text = README.read_text(encoding="utf-8")
    section = text[text.index("## Telemetry"):]
    (config,) = re.findall(r"```yaml\n(.*?)```", section[:section.index("\n## ", 1)], re.S)
    (tmp_path / "app.yaml").write_text("logging: {level: WARNING}\n" + config)
    (tmp_path / "check.py").write_text(TELEMETRY_CHECK)
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUARLO_")}
    env["PYTHONPATH"] = str(pathlib.Path(quarlo.__file__).resolve().parent)
    done = subprocess.run([sys.executable, "check.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "[OTelTraceExporter(service_name='quarlo', endpoint='http://127.0.0.1:4318/v1/traces')] "
        "[OTelMetricsExporter(service_name='quarlo', endpoint='http://127.0.0.1:4318/v1/metrics')]",
        "['ObservabilityMiddleware']"]


class SpanSink:
    def __init__(self):
        self.spans = []

    def export(self, batch):
        self.spans += list(batch)

    def shutdown(self):
        pass


async def test_the_readmes_agent_runtime_override_keeps_the_request_telemetry():
    from quarlo import Config, Engine
    from quarlo.core.di import providers
    from quarlo.providers.base import LLMProvider
    from quarlo.providers.contracts import ProviderResponse, ProviderUsage
    from quarlo.runtime.agent import AgentRequest, AgentRuntime

    class Model(LLMProvider):
        async def chat(self, messages, *, tools=None, **kwargs):
            return ProviderResponse(text="hello", tool_calls=None, usage=ProviderUsage())

        async def conversation(self, messages, **kwargs):
            return await self.chat(messages)

        async def complete(self, prompt, **kwargs):
            return "hello"

        def stream(self, prompt, **kwargs):
            raise NotImplementedError

        async def embed(self, text):
            return []

    text = README.read_text(encoding="utf-8")
    section = text[text.index("## Configuration"):]
    (recipe,) = re.findall(r"`(container\.agent\.runtime\.override\(.*?)`", section[:section.index("\n## ", 1)], re.S)
    engine = Engine(Config(observability={"middleware_enabled": True}))
    container = engine.container
    sink = SpanSink()
    container.observability_collector().add_trace_exporter(sink)
    eval(recipe.replace("provider=...", "provider=Model()"),
         {"container": container, "providers": providers, "AgentRuntime": AgentRuntime, "Model": Model})
    result = await container.agent.runtime().execute(AgentRequest(name="chat", input="hi"))
    assert result.output == "hello"
    assert [span.name for span in sink.spans] == ["http.request"]
