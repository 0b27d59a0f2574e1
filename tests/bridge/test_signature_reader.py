"""Classes' __signature__ and the shims read a parameter list with one reader.

Each parameter list of the table is read as a class's signature is read and compared with what the
compiler makes of `def f(<list>)` under `from __future__ import annotations`, in a module holding
only the builtins (as the bridge's shims are made): the same parameters, kinds, defaults of the
same types, annotations, and the same error where the compiler refuses the list.
"""
import builtins
import inspect

import pytest

from quarlo import _bridge_testing as bt

PARAMS = [
    # names and kinds
    "",
    "self",
    "a, b",
    "a, /",
    "a, b=1, /, c=2",
    "a, /, b, *, c",
    "/, a",
    "a, /, /",
    "*, a",
    "*",
    "a, *",
    "a, *, b=1, c",
    "*args",
    "**kwargs",
    "*args, **kwargs",
    "a, *args, b, **kwargs",
    "a, /, *args, b=2, **kwargs",
    "*args, *more",
    "**kw, a",
    "*, *args",
    "*args=1",
    "**kw=1",
    "a, a",
    "a, *a",
    "a=1, b",
    "a,",
    ",a",
    "a,,b",
    "class",
    "None",
    "_",
    "a1",
    "1a",
    "__quarlo_x",
    "\u00e9",
    "a, \u00e9t\u00e9=1",
    # defaults: literals, signs, spellings the compiler rewrites
    "a=0",
    "a=123, b=-1, c=-0",
    "a=0.5, b=-0.25, c=10.75",
    "a=1.",
    "a=.5",
    "a=1e3",
    "a=007",
    "a=0x10",
    "a=1_000",
    "a=1.5j",
    "a=+1",
    "a=- 1",
    "a=--1",
    "a=-True",
    "a=None, b=True, c=False",
    "a=...",
    "a = 1 , b= 2",
    # defaults: strings with commas, brackets, quotes, escapes
    "a=''",
    "a='a,b', b='c'",
    'a="a[b]", b="]"',
    "a='a(b)'",
    "a='a{b}'",
    "a='a#b'",
    "a='a;b'",
    "a='x\"y'",
    "a=\"x'y\"",
    "a='it''s'",
    r"a='a\'b'",
    r"a='\n'",
    r"a='\\'",
    "a=b'x'",
    "a=f'x'",
    "a=r'x'",
    "a=u'x'",
    "a='''x'''",
    "a='\u00e9'",
    "a='a=b', b='c:d'",
    "a='*', b='/', c='**'",
    "a='",
    "a='x', b=\"",
    # defaults: tuples, nested brackets, expressions, names
    "a=(1, 2)",
    "a=()",
    "a=(1,)",
    "a=[1, [2, 3]]",
    "a=[]",
    "a={'a': [1]}",
    "a={}",
    "a=frozenset()",
    "a=int",
    "a=len",
    "a=str | None",
    "a=Undefined",
    # the names text signatures give defaults no literal writes, and the fresh-default marker
    "a=quarlo._signature_defaults.factory",
    "a=quarlo._signature_defaults.RecordKind_UNKNOWN",
    "a=<factory>",
    # annotations
    "a: int",
    "a:int",
    "a : int",
    "a: int=1",
    "a: int = 1",
    "a: list[int]",
    "a: dict[str, list[int]] | None = None",
    "a: 'Foo'",
    "a: Literal['a', 'b']",
    "a: Literal['a,b'] = 'a,b'",
    "a: Callable[[int], str]",
    "a: tuple[int, ...]",
    "a: typing.Optional[int]",
    "a: list[ str ]",
    "a: list[str,int]",
    "a: int|None",
    "a: int | None | str",
    "a: [] | None",
    "a: list[]",
    "a: a..b",
    "a: .a",
    "a: True",
    "a: None",
    "a: class",
    "a:",
    "a: int, b: str = 'x,y', *c: float, d: bytes | None = None, **e: dict[str, Any]",
    "a: x.y.Z[int, list[str]] | None = None, *, b: None = None",
    "self, cb: Callable[[int], str], *rest: Any, k: str, **kw: Any",
    "message: str, validator: str | None = None, severity: str = 'error'",
    "validators: list[PromptValidator] | None = None",
    "object='insufficient_data'",
    # whitespace and comments
    "  a ,  b  ",
    "a,\tb",
    "a\t=\t1",
    "a,\nb",
    "a,\r\nb",
    "a, # note\n b",
    "a # note",
    "a,\x0cb",
    "a,\xa0b",
    "a,\u3000b",
]


def _compiled(params):
    ns = {"__builtins__": builtins}
    exec("from __future__ import annotations\ndef f(" + params + "): pass\n", ns)
    return inspect.signature(ns["f"])


def _outcome(make):
    # The signature in full (defaults with their types), or the error raised.
    try:
        sig = make()
    except Exception as e:
        return type(e).__name__
    params = [(p.name, p.kind, type(p.default), repr(p.default), p.annotation) for p in sig.parameters.values()]
    return str(sig), params, sig.return_annotation


@pytest.mark.parametrize("params", PARAMS)
def test_class_signature_is_the_compilers(params):
    assert _outcome(lambda: bt.shim_signature(params)) == _outcome(lambda: _compiled(params))
