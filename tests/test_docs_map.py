"""docs/ARCHITECTURE.md names only what the tree holds, so a rename or a removal cannot leave the map
behind unnoticed: every path it puts between backticks exists (a `<placeholder>` or `*` matching at
least one), every C++ name is in a source file under src/ (for a qualified name, one that declares its
innermost namespace or class), every `quarlo.*` module is a row of the module table, every command's
paths, make targets and switches exist, and its table of forms is exactly the forms scripts/check-forms
guards."""
import functools
import os
import pathlib
import re
import runpy

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAP = ROOT / "docs" / "ARCHITECTURE.md"
README = ROOT / "README.md"

TOP_FILES = {"CMakeLists.txt", "Makefile", "pyproject.toml", "README.md"}
CPP_NAME = re.compile(r"~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*")
SWITCH = re.compile(r"(?:-D)?([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+|[A-Z]{3,})(?:=\S*)?")


def spans(text):
    """The backticked spans of a Markdown text outside its fenced blocks."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.findall(r"`([^`\n]+)`", text)


@functools.cache
def sources():
    files = sorted(p for p in (ROOT / "src").rglob("*") if p.suffix in (".cpp", ".hpp", ".inc", ".txt"))
    return [path.read_text(errors="replace") for path in files]


@functools.cache
def source_words():
    """word -> the indexes of the files under src/ that hold it."""
    index = {}
    for n, text in enumerate(sources()):
        for word in set(re.findall(r"~?[A-Za-z_]\w*", text)):
            index.setdefault(word, set()).add(n)
    return index


@functools.cache
def declaring(scope):
    """The indexes of the files under src/ that open namespace `scope` or define a class of that name."""
    opening = re.compile(rf"\b(?:namespace\s+(?:[\w:]+::)?|(?:class|struct)\s+(?:\[\[\w+\]\]\s+)?){scope}\b")
    return {n for n in source_words().get(scope, set()) if opening.search(sources()[n])}


@functools.cache
def switch_text():
    """The files where the build, test and CI switches are read."""
    paths = [ROOT / "Makefile", ROOT / "CMakeLists.txt", ROOT / "pyproject.toml", ROOT / ".ci" / "run",
             ROOT / "tests" / "conftest.py", *sorted((ROOT / "scripts").glob("*"))]
    return "\n".join(p.read_text(errors="replace") for p in paths if p.is_file())


@functools.cache
def tree_words():
    """Every word of the sources, tests (this one aside), benchmarks, scripts and build files."""
    paths = [p for p in [*(ROOT / "tests").rglob("*.py"), *(ROOT / "bench").rglob("*.py")]
             if p != pathlib.Path(__file__).resolve()]
    words = set(source_words())
    for text in [switch_text(), *(p.read_text(errors="replace") for p in paths)]:
        words.update(re.findall(r"\w+", text))
    return words


@functools.cache
def file_names():
    """The names of the files kept in the tree (build directories and git's own left out)."""
    names = set()
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = [d for d in subfolders if not d.startswith(("build", ".git", "__pycache__"))]
        names.update(files)
    return names


@functools.cache
def modules():
    rows = (ROOT / "src" / "quarlo" / "modules.inc").read_text()
    return {"quarlo"} | set(re.findall(r'^QO_(?:MODULE|PACKAGE)\("([^"]+)"', rows, re.M))


@functools.cache
def make_targets():
    return set(re.findall(r"^([\w-]+):", (ROOT / "Makefile").read_text(), re.M))


def looks_like_path(word):
    return "/" in word and not word.startswith(("$", "http:", "https:")) or word in TOP_FILES


def path_problem(word):
    word = word.rstrip(":,")
    if word.split("/")[0].startswith("build"):
        return None  # a build directory: made by the build, not kept in the tree
    pattern = re.sub(r"<[^>]*>", "*", word).rstrip("/")
    for base in (ROOT, ROOT / "src"):
        if any(base.glob(pattern)) if "*" in pattern else (base / pattern).exists():
            return None
    return "no such path in the tree"


def cpp_problem(name):
    *scopes, last = [p for p in name.split("::") if p]
    found = source_words().get(last, set())
    if scopes:
        found = found & declaring(scopes[-1])
        return None if found else f"no source file under src/ declares {scopes[-1]} and holds {last}"
    return None if found else "no source file under src/ holds it"


def switch_problem(name):
    if re.search(rf"\b{re.escape(name)}\b", switch_text()) or name in source_words():
        return None
    return f"{name} is read by no script, build file or source"


def command_problem(command):
    words = command.split()
    if words[0] == "make":
        missing = [w for w in words[1:] if w not in make_targets()]
        return f"no make target {missing[0]}" if missing else None
    for word in words:
        name, assigned, value = word.partition("=")
        if assigned and (m := SWITCH.fullmatch(name)):
            if why := switch_problem(m.group(1)):
                return why
            word = value
        if looks_like_path(word) and (why := path_problem(word)):
            return f"{word}: {why}"
    return None


def problem(token):
    """Why `token` names nothing in the tree, or None (also for free text this check cannot judge)."""
    if " " not in re.sub(r"<[^>]*>", "*", token) and looks_like_path(token):
        return path_problem(token)
    if " " in token:
        return command_problem(token)
    if re.fullmatch(r"quarlo(\.\w+)+", token):
        return None if token in modules() else "not a row of src/quarlo/modules.inc"
    if m := SWITCH.fullmatch(token):
        return switch_problem(m.group(1))
    if re.fullmatch(r"[\w.-]+\.(?:cpp|hpp|inc|py|pyi|md|txt|json)", token):
        return None if token in file_names() else "no file of that name in the tree"
    bare = re.sub(r"(<.*>|\(.*\))$", "", token)
    if CPP_NAME.fullmatch(bare) and ("::" in bare or bare[0].isupper() or re.match(r"k[A-Z]", bare)):
        return cpp_problem(bare)
    if re.fullmatch(r"_*[a-z][a-z0-9]*(?:_[a-z0-9]+)+_*", bare):
        return None if bare in tree_words() else "no source, test, benchmark or script holds it"
    return None


def test_every_name_the_map_gives_is_in_the_tree():
    bad = sorted({f"`{t}`: {why}" for t in spans(MAP.read_text(encoding="utf-8")) if (why := problem(t))})
    assert not bad, "docs/ARCHITECTURE.md names what the tree does not hold:\n" + "\n".join(bad)


@pytest.mark.parametrize("token", [
    "src/bridge/no_such_part.hpp",
    "src/lib/<area>/no_such_test.cpp",
    "tests/no_such_dir/",
    "qo::py::NoSuchHelper",
    "qo::parallel::Raise",          # Raise exists, but in no file that declares qo::parallel
    "LoopSlicer::NoSuchMethod",
    "kNoSuchConstant",
    "quarlo.no_such_module",
    "QUARLO_NO_SUCH_SWITCH=1",
    "-DQUARLO_NO_SUCH_OPTION=ON",
    "make no-such-target",
    "scripts/no-such-script --list",
    "QUARLO_NO_SUCH=1 scripts/test",
    "no_such_fixture",
    "no_such_header.hpp",
])
def test_a_name_the_tree_lacks_is_reported(token):
    assert problem(token)


@pytest.mark.parametrize("token", [
    "src/bridge/async.hpp", "src/lib/<area>/", "tests/<package path>/test_<module>.py", "bench/_peers.py",
    "qo::py::ToThread", "qo::parallel::ForRanges", "LoopSlicer::Pass", "Task<T>", "kMaxRanges",
    "quarlo.core.container", "QUARLO_SKIP_CTEST=1", "-DQUARLO_WERROR=ON", "make bench",
    "scripts/check-forms --list", "ctest --test-dir build -R sqlite", "loopback_server", "quoted.hpp",
])
def test_a_name_the_tree_holds_passes(token):
    assert problem(token) is None


def test_the_map_describes_each_form_check_forms_guards():
    forms = {f.name for f in runpy.run_path(str(ROOT / "scripts" / "check-forms"), run_name="check_forms")["FORMS"]}
    text = MAP.read_text(encoding="utf-8")
    section = text[text.index("## What scripts/check-forms guards"):]
    section = section[:section.index("\n## ", 1)]
    described = set(re.findall(r"^\| `([a-z0-9-]+)` \|", section, re.M))
    assert described == forms, (f"forms without a row in the map: {sorted(forms - described)}; "
                                f"rows naming no form: {sorted(described - forms)}")


def test_the_readme_layout_points_to_the_map():
    text = README.read_text(encoding="utf-8")
    layout = text[text.index("## Layout"):]
    layout = layout[:layout.index("\n## ", 1)]
    assert "](docs/ARCHITECTURE.md)" in layout
