"""The names the package's number readers are given, read from the sources.

Every count, size, time, rate and score the package reads goes through one family of readers
(src/bridge/values.hpp: `ReadCount`, `CheckCount`, `ReadTime`, `ReadRate`, `ReadScore`,
`ReadNumber`), or is a record field the record kit holds as a number (`.count()` / `.number()` after
the field's `.field("name", ...)`). `uses()` finds each such read and the name it refuses by:

- a reader called with a text literal as its `what`: that text;
- a reader called inside a helper that hands on its own parameter as `what` (`ToInt64(value, what)`):
  the literal each call of the helper passes in that place, wherever the helper is called;
- a kit record's number field: "<Record>.<field>".

A read whose name the sources do not spell (a name built at run time) is a `Use` with `name` None
and `expression` the text passed.
"""
from __future__ import annotations

import os
import re
from dataclasses import dataclass

SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "src")

READERS = ("ReadCount", "CheckCount", "ReadTime", "ReadRate", "ReadScore", "ReadNumber")
# The readers' own file (their definitions and the helpers they share) and the record kit, which
# reads its fields by the names of the records that declare them (found below).
OWN_FILES = ("bridge/numbers.hpp", "bridge/numbers.cpp", "bridge/values.hpp", "bridge/values.cpp", "bridge/record.cpp",
             "bridge/record.hpp")

_CALL = re.compile(r"\b(?:qo::py::|py::)?(%s)\(" % "|".join(READERS))
_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
_RECORD = re.compile(r"\bRecord<[^;{]*?>\s*(?:\w+\s*)?\(\s*\w+\s*,\s*\"(\w+)\"")
_FIELD = re.compile(r"\.field\(\s*\"(\w+)\"")
_NUMBER_KIND = re.compile(r"\.(count|number)\(\s*(?:true|false)?\s*\)")
_HEADER = re.compile(r"(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?(?:->\s*[\w:<>]+\s*)?\{")


@dataclass(frozen=True)
class Use:
    path: str  # relative to src/
    line: int
    reader: str  # the reader, or "Record.count" / "Record.number"
    name: str | None  # the name refused by; None when the sources do not spell it
    expression: str = ""  # what is passed as the name, when it is not a literal

    @property
    def module_path(self) -> str:
        """The package the source file belongs to, dotted: src/quarlo/memory/backend/x.cpp gives
        quarlo.memory.backend."""
        return ".".join(os.path.dirname(self.path).split(os.sep))


def _sources():
    for root, dirs, files in os.walk(SRC):
        dirs.sort()
        rel_root = os.path.relpath(root, SRC)
        if rel_root.split(os.sep)[0] == "lib":
            continue  # C++ with no Python values: its readers of the same names are its own
        for name in sorted(files):
            if name.endswith((".cpp", ".hpp")):
                rel = os.path.normpath(os.path.join(rel_root, name))
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    yield rel, f.read()


def _arguments(text: str, start: int) -> list[str]:
    """The top-level arguments of the call whose "(" ends just before `start`."""
    depth, quote, current, found = 1, None, [], []
    i = start
    while i < len(text) and depth:
        c = text[i]
        if quote:
            current.append(c)
            if c == "\\" and i + 1 < len(text):
                current.append(text[i + 1])
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            current.append(c)
        elif c in "([{":
            depth += 1
            current.append(c)
        elif c in ")]}":
            depth -= 1
            if depth:
                current.append(c)
        elif c == "," and depth == 1:
            found.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    found.append("".join(current).strip())
    return found


def _literal(argument: str) -> str | None:
    match = _LITERAL.fullmatch(argument.strip())
    return match.group(1) if match else None


def _line(text: str, pos: int) -> int:
    return text.count("\n", 0, pos) + 1


def _handed_on(text: str, pos: int, expression: str) -> tuple[str, int] | None:
    """(helper, position) when `expression` names a parameter of the function the read is in."""
    ident = re.sub(r"\.c_str\(\)$", "", expression.strip())
    if not re.fullmatch(r"\w+", ident):
        return None
    headers = [m for m in _HEADER.finditer(text, 0, pos) if m.group(1) not in ("if", "for", "while", "switch")]
    if not headers:
        return None
    header = headers[-1]
    params = [p.strip() for p in header.group(2).split(",")]
    for i, param in enumerate(params):
        if re.search(r"\b%s$" % re.escape(ident), param):
            return header.group(1), i
    return None


def _part(path: str) -> str:
    """The part of the tree a source belongs to: its folder's first three names (quarlo/runtime/knowledge)."""
    return "/".join(path.split("/")[:-1][:3])


def uses() -> list[Use]:
    sources = list(_sources())
    found: list[Use] = []
    helpers: dict[tuple[str, int], list[tuple[str, int, str]]] = {}
    for path, text in sources:
        if path in OWN_FILES:
            continue
        for match in _CALL.finditer(text):
            args = _arguments(text, match.end())
            if len(args) < 2:
                continue  # a declaration or a one-argument overload's definition
            name = _literal(args[1])
            line = _line(text, match.start())
            if name is not None:
                found.append(Use(path, line, match.group(1), name))
                continue
            helper = _handed_on(text, match.start(), args[1])
            if helper is None:
                found.append(Use(path, line, match.group(1), None, args[1]))
            else:
                helpers.setdefault(helper, []).append((path, line, match.group(1)))
    # The calls of each helper that hands its parameter on: the names they pass in its place.
    for (helper, index), reads in helpers.items():
        call = re.compile(r"\b%s\(" % re.escape(helper))
        passed = []
        # A helper's callers are in its own part of the tree (a same-named function elsewhere is another).
        home = {_part(path) for path, _, _ in reads}
        for path, text in sources:
            if _part(path) not in home:
                continue
            for match in call.finditer(text):
                args = _arguments(text, match.end())
                if len(args) > index and _literal(args[index]) is not None:
                    passed.append(Use(path, _line(text, match.start()), reads[0][2] + " via " + helper,
                                      _literal(args[index])))
        if passed:
            found += passed
        else:
            found += [Use(path, line, reader, None, helper + "(...)") for path, line, reader in reads]
    for path, text in sources:
        for match in _NUMBER_KIND.finditer(text):
            fields = list(_FIELD.finditer(text, 0, match.start()))
            records = list(_RECORD.finditer(text, 0, match.start()))
            if not fields or not records:
                continue  # a .count() of something else
            found.append(Use(path, _line(text, match.start()), "Record." + match.group(1),
                             records[-1].group(1) + "." + fields[-1].group(1)))
    return found


def parse_name(name: str) -> tuple[str | None, str]:
    """(owner, parameter) of a reader's name: "MemorySearchQuery limit" and "ProviderPlan.top_k" name
    their owner, "limit" and "retry_waits entry" only the parameter."""
    argument = re.fullmatch(r"(\w+)\(\) argument '(\w+)'", name)  # pybind11's "f() argument 'x'"
    if argument:
        return argument.group(1), argument.group(2)
    words = re.findall(r"[A-Za-z_]\w*", name)
    if len(words) >= 2 and words[0][0].isupper():
        return words[0], words[1]
    return None, words[0] if words else name
