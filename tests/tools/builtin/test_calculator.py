import math
import os
import subprocess
import sys
import textwrap

import pytest

from quarlo.tools.builtin.calculator import CalculatorTool


async def calc(expr, **kw):
    return await CalculatorTool().execute(expr, **kw)


@pytest.mark.parametrize("expr,value", [
    ("2 + 3", 5.0), ("8 / 3", 2.6666666666666665), ("0.1 + 0.2", 0.30000000000000004), ("(1+2)*3", 9.0),
    ("1_000 + 0x10", 1016.0), ("2 ** 64 + 1", 18446744073709551616.0), ("2 ** 100", 1267650600228229401496703205376.0),
    ("2 ** -100", 2.0 ** -100), ("10 ** 100 * 10 ** 100", 1e200), ("0 ** 0", 1.0), ("0 ** 0.5", 0.0),
    ("-8 ** 0.5", -2.8284271247461903), ("(-2) ** 3", -8.0), ("-7 // 2", -4.0), ("-7 % 3", 2.0), ("7 % -3", -2.0),
    ("1 // 0.1", 9.0), ("1e400", math.inf), ("-1e400", -math.inf), ("1e-400", 0.0), ("--1", 1.0), ("+-+1", -1.0),
    ("1 -- 2", 3.0), ("-2 ** 2", -4.0), ("2 ** -3 ** 2", 0.001953125), ("1+2\n", 3.0), ("1+2   ", 3.0),
    ("(1 +\n 2)", 3.0), ("1" * 200, float("1" * 200)),
])
async def test_values(expr, value):
    result = await calc(expr)
    assert type(result) is float and result == value


async def test_negative_zero():
    assert math.copysign(1, await calc("0 * -1")) == -1
    assert math.copysign(1, await calc("-(0)")) == -1


@pytest.mark.parametrize("expr,message", [
    ("1" * 201, "expression too long (max 200 chars)"),
    ("2 ** 101", "exponent too large (max 100)"),
    ("(-1) ** 101", "exponent too large (max 100)"),
    ("2 ** 1e400", "exponent too large (max 100)"),
    ("1e308 * 10", "result overflowed or is not finite"),
    ("1e400 - 1e400", "result overflowed or is not finite"),
    ("True", "unsupported constant: True"), ("1 + True", "unsupported constant: True"),
    ("None", "unsupported constant: None"), ("...", "unsupported constant: Ellipsis"),
    ("5j", "unsupported constant: 5j"), ("'a' * 3", "unsupported constant: 'a'"),
    ("x", "unsupported expression element: Name"), ("abs(-1)", "unsupported expression element: Call"),
    ("2(3)", "unsupported expression element: Call"), ("1 < 2", "unsupported expression element: Compare"),
    ("1 and 2", "unsupported expression element: BoolOp"), ("not 1", "unsupported expression element: UnaryOp"),
    ("~1", "unsupported expression element: UnaryOp"), ("x << 2", "unsupported expression element: BinOp"),
    ("1 + x", "unsupported expression element: Name"), ("(1, 2)", "unsupported expression element: Tuple"),
    ("", "invalid expression: ''"), ("1 +", "invalid expression: '1 +'"), (" 1+2", "invalid expression: ' 1+2'"),
    ("it's", "invalid expression: \"it's\""), ("2 * * 3", "invalid expression: '2 * * 3'"),
    ("1 +\n2", "invalid expression: '1 +\\n2'"),
])
async def test_refusals(expr, message):
    with pytest.raises(ValueError) as e:
        await calc(expr)
    assert str(e.value) == message


@pytest.mark.parametrize("expr,cause", [
    ("1/0", ZeroDivisionError), ("1 % 0", ZeroDivisionError), ("0 ** -1", ZeroDivisionError),
    ("1e200 ** 2", OverflowError), ("(-8) ** 0.5", ValueError), ("2 ** (1/0)", ZeroDivisionError),
])
async def test_arithmetic_refusal_keeps_cause(expr, cause):
    with pytest.raises(ValueError) as e:
        await calc(expr)
    assert str(e.value).startswith("invalid arithmetic: ")
    assert isinstance(e.value.__cause__, cause)


async def test_syntax_refusal_cause_and_arguments():
    with pytest.raises(ValueError) as e:
        await calc("1 2")
    assert isinstance(e.value.__cause__, SyntaxError)
    assert await CalculatorTool().execute(expression="1+1", unused=object()) == 2.0
    with pytest.raises(TypeError):
        await CalculatorTool().execute()


def test_metadata_and_schema_copies():
    t = CalculatorTool()
    assert t.name == "calculator"
    assert t.description == "Evaluate an arithmetic expression (+, -, *, /, //, %, **, parentheses)."
    schema = t.input_schema
    assert schema == {"type": "object", "properties": {"expression": {
        "type": "string", "description": "Arithmetic expression, e.g. '(2 + 3) * 4'"}}, "required": ["expression"]}
    schema["properties"]["expression"]["type"] = "changed"
    assert t.input_schema["properties"]["expression"]["type"] == "string"
    assert t.required_permissions == [] and t.output_schema == {"type": "object"}


# The host's own parser decides which texts are well-formed: every text of this table that it
# accepts must not get the syntax refusal, and every one it refuses must.
AGREEMENT = [
    "1 if 2 else 3", "a[1:2, ::3]", "f(x, *y, k=1, **z)", "{**a}", "{1: 2, 3: 4}", "[1, 2,]", "(1,)", "1,",
    "a.b.c(1)[2]", "not not 1", "1 not in 2", "1 is not 2", "'a' 'b'", "b'a' 'b'", "1 @ 2", "1 ^ 2 | 3 & 4",
    "0x1fj", "1_000_000.5", "0b", "1.e5", "1..2", "1 .real", "((1))", "()", "[]", "{}", "{1, 2}", "x[]",
    "1 <> 2", "a := 1", "yield", "f(**)", "1;", "1\n\n", "# c\n1", "\n 1",
    "(1\n+2)", "1 \\\n+ 2", "'''a\nb'''", "u'x'", "rb'\\d'", "Rb'x'", "bu'x'", "0_0", "0o_7",
    "1e1_0", "1j_", "00.5", ".5e-3j", "'\\N{BULLET}'", "'\\x4'", "if", "None.x", "True()", "-~+1",
]


@pytest.mark.parametrize("expr", AGREEMENT)
async def test_syntax_agrees_with_host_parser(expr):
    import ast
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            ast.parse(expr, mode="eval")
            host_ok = True
        except SyntaxError:
            host_ok = False
    try:
        await calc(expr)
        ours_syntax = False
    except ValueError as e:
        ours_syntax = str(e).startswith("invalid expression: ")
    if host_ok:
        assert not ours_syntax, expr
    else:
        assert ours_syntax, expr


@pytest.mark.parametrize("expr", ["x", "日本", "café", "1 < 2", "(1, 2)", "f(x)", "a.b", "a[1]", "{1}", "[1]", "{}", "1 if 1 else 2"])
async def test_element_names_agree_with_host_tree(expr):
    import ast
    kind = type(ast.parse(expr, mode="eval").body).__name__
    with pytest.raises(ValueError, match=f"unsupported expression element: {kind}$"):
        await calc(expr)



@pytest.mark.parametrize("expr", ["2 × 3", "√2", "1 +\x00", "\u200b1", "1\u00a0+ 2", "'\ud800' +", "it's \"x\" +"])
async def test_syntax_refusal_quotes_like_repr(expr):
    with pytest.raises(ValueError) as e:
        await calc(expr)
    assert str(e.value) == "invalid expression: " + repr(expr)


def test_huge_expression_is_refused_without_copying_it():
    # A model's tool call may carry any size of text: the length refusal must come before the text
    # is copied or decoded (tens of megabytes here would cost hundreds of megabytes and a stalled loop).
    code = textwrap.dedent("""
        import asyncio, resource
        from quarlo.tools.builtin.calculator import CalculatorTool
        text = "\\u00e9" * 20_000_000 + "\\ud800"
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            asyncio.run(CalculatorTool().execute(text))
        except ValueError as e:
            print(e)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    message, grown_mb = done.stdout.split("\n")[:2]
    assert message == "expression too long (max 200 chars)"
    assert int(grown_mb) < 40
