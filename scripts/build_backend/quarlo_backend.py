"""The in-tree build backend (PEP 517) of quarlo: `pip install .` builds the extension with CMake
for the interpreter pip runs under and installs it with its type stubs. It needs nothing from
outside the standard library, so pip's isolated build environment has nothing to download and the
install works offline on any CPython from 3.11 on, with or without setuptools.

The CMake build directory is QUARLO_CMAKE_BUILD_DIR when set (scripts/test reuses its own build that
way); else `build/`, the directory `make demo` and `make test` build into, when it was configured for
this same interpreter, so an install after either compiles nothing again; else `build-pip-<interpreter>/`
in the source tree (kept, so a second install is incremental).
"""
import base64
import hashlib
import io
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The shared objects the extension opens on first use: the PDF reader, the PostgreSQL driver and
# the HTTP client.
HELPERS = ("libquarlo-pdf.so", "libquarlo-pg.so", "libquarlo-http.so")


def _project():
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _tag():
    impl = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{impl}-{impl}-{platform}"


def _dist_info_name():
    p = _project()
    return f"{p['name']}-{p['version']}.dist-info"


def _metadata():
    p = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {p['name']}", f"Version: {p['version']}"]
    if "description" in p:
        lines.append(f"Summary: {p['description']}")
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    license_text = (p.get("license") or {}).get("text")
    if license_text:
        lines.append(f"License: {license_text}")
    return "\n".join(lines) + "\n"


def _wheel_file():
    return (f"Wheel-Version: 1.0\nGenerator: quarlo_backend\nRoot-Is-Purelib: false\nTag: {_tag()}\n")


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = pathlib.Path(metadata_directory) / _dist_info_name()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    (info / "WHEEL").write_text(_wheel_file())
    return info.name


def _configured_python(build_dir):
    """The interpreter a CMake build directory was configured for, or None."""
    try:
        cache = (build_dir / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return None
    for line in cache.splitlines():
        if line.startswith("Python3_EXECUTABLE:"):
            return line.split("=", 1)[1].strip() or None
    return None


def _same_interpreter(path):
    # A virtual environment's python is a link to the interpreter it was made from.
    try:
        return os.path.realpath(path) == os.path.realpath(sys.executable)
    except OSError:
        return False


def _build_dir():
    if os.environ.get("QUARLO_CMAKE_BUILD_DIR"):
        return pathlib.Path(os.environ["QUARLO_CMAKE_BUILD_DIR"])
    shared = ROOT / "build"
    configured = _configured_python(shared)
    if configured and _same_interpreter(configured):
        return shared
    return ROOT / f"build-pip-{sys.implementation.cache_tag}"


def _build_extension():
    build_dir = _build_dir()
    if not (build_dir / "CMakeCache.txt").exists():
        args = ["cmake", "-S", str(ROOT), "-B", str(build_dir), f"-DPython3_EXECUTABLE={sys.executable}",
                "-DQUARLO_BUILD_TESTS=OFF"]
        if shutil.which("ninja"):
            args += ["-G", "Ninja"]
        subprocess.run(args, check=True, stdout=sys.stderr)
    # As many jobs as the cores and the available memory allow (JOBS chooses), as scripts/build takes.
    jobs = subprocess.run([sys.executable, str(ROOT / "scripts" / "build-jobs"), "pip backend"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip()
    # The product: the extension without the bridge's test support (build/python holds the tests' one).
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "quarlo_product", "-j", jobs], check=True,
                   stdout=sys.stderr)
    built = build_dir / "product" / f"quarlo{sysconfig.get_config_var('EXT_SUFFIX')}"
    if not built.exists():
        raise RuntimeError(f"the build made no {built.name} in {built.parent} (built for another interpreter?)")
    return built


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    built = _build_extension()
    p = _project()
    name = f"{p['name']}-{p['version']}-{_tag()}.whl"
    files = [(built.name, built.read_bytes())]
    # The helper libraries the extension opens on first use, from quarlo.libs beside it.
    for helper in HELPERS:
        path = built.parent / "quarlo.libs" / helper
        if not path.exists():
            raise RuntimeError(f"the build made no {helper} in {path.parent}")
        files.append((f"quarlo.libs/{helper}", path.read_bytes()))
    stubs = ROOT / "stubs" / "quarlo"
    for path in sorted(stubs.rglob("*")):
        if path.is_file() and (path.suffix == ".pyi" or path.name == "py.typed"):
            files.append((f"quarlo/{path.relative_to(stubs).as_posix()}", path.read_bytes()))
    info = _dist_info_name()
    files.append((f"{info}/METADATA", _metadata().encode()))
    files.append((f"{info}/WHEEL", _wheel_file().encode()))
    record = [_record_line(arc, data) for arc, data in files] + [f"{info}/RECORD,,"]
    files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))
    target = pathlib.Path(wheel_directory) / name
    with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for arc, data in files:
            mode = 0o755 if arc.endswith(".so") else 0o644
            zi = zipfile.ZipInfo(arc, date_time=(2020, 1, 1, 0, 0, 0))
            zi.external_attr = (0o100000 | mode) << 16
            zi.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(zi, data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = f"{p['name']}-{p['version']}"
    skip = {".git", "__pycache__", ".pytest_cache"}
    name = f"{base}.tar.gz"
    with tarfile.open(pathlib.Path(sdist_directory) / name, "w:gz") as tar:
        for path in sorted(ROOT.rglob("*")):
            rel = path.relative_to(ROOT)
            if rel.parts[0].startswith("build") or skip & set(rel.parts):
                continue
            if path.is_file():
                tar.add(path, arcname=f"{base}/{rel.as_posix()}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return name
