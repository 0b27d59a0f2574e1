"""The files of src/bridge stand on the floors that docs/ARCHITECTURE.md draws: every file on one
floor, and every include of a bridge file running down or within its floor, to what the floor's
row says it may include."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADING = "### The bridge's floors"
INCLUDE = re.compile(r'^\s*#\s*include\s*"bridge/([^"]+)"', re.M)


def floors(map_text):
    """file -> (floor, the floors it may include), from the table under HEADING."""
    section = map_text.split(HEADING, 1)[1].split("\n#", 1)[0]
    placed, problems = {}, []
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 4 or not re.match(r"\d+\b", cells[0]):
            continue
        floor = int(re.match(r"\d+", cells[0]).group())
        allowed = {floor}
        for low, high in re.findall(r"(\d+)(?:\s+to\s+(\d+))?", cells[3]):
            allowed.update(range(int(low), int(high or low) + 1))
        for name in re.findall(r"`([^`]+)`", cells[1]):
            if name in placed:
                problems.append(f"{name} stands on floors {placed[name][0]} and {floor}")
            placed[name] = (floor, allowed)
    return placed, problems


def floor_problems(root):
    placed, problems = floors((root / "docs" / "ARCHITECTURE.md").read_text())
    assert placed, f"no floors table under {HEADING!r}"
    bridge = root / "src" / "bridge"
    files = sorted(p.name for p in bridge.iterdir() if p.is_file())
    problems += [f"{name} is on a floor but not in src/bridge" for name in sorted(set(placed) - set(files))]
    for name in files:
        if name not in placed:
            problems.append(f"{name} stands on no floor")
            continue
        floor, allowed = placed[name]
        for target in INCLUDE.findall((bridge / name).read_text(errors="replace")):
            if target in placed and placed[target][0] not in allowed:
                problems.append(f"{name} (floor {floor}) includes {target} (floor {placed[target][0]})")
    return problems


def test_every_bridge_file_stands_on_a_floor_and_includes_nothing_above_it():
    assert floor_problems(ROOT) == []


def test_an_include_running_up_and_a_file_on_no_floor_are_named(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "ARCHITECTURE.md").write_text(
        f"# Map\n\n{HEADING}\n\n| Floor | Files | What it holds | May include |\n| --- | --- | --- | --- |\n"
        "| 1 ground | `low.hpp`, `low.cpp` | the ground | its own |\n"
        "| 2 middle | `mid.hpp` | the middle | its own and 1 |\n"
        "| 3 top | `top.hpp` | the top | its own and 1 to 2 |\n\n## Next\n")
    bridge = tmp_path / "src" / "bridge"
    bridge.mkdir(parents=True)
    (bridge / "low.hpp").write_text("#pragma once\n")
    (bridge / "low.cpp").write_text('#include "bridge/low.hpp"\n#include "bridge/top.hpp"\n')
    (bridge / "mid.hpp").write_text('#include "bridge/low.hpp"\n#include <vector>\n')
    (bridge / "top.hpp").write_text('#include "bridge/mid.hpp"\n#include "bridge/low.hpp"\n')
    (bridge / "stray.hpp").write_text('#include "bridge/top.hpp"\n')
    assert floor_problems(tmp_path) == ["low.cpp (floor 1) includes top.hpp (floor 3)", "stray.hpp stands on no floor"]
