"""Builds the quarlo extension with CMake and installs it with its type stubs.

`pip install --no-build-isolation .` works offline. Set QUARLO_CMAKE_BUILD_DIR to reuse a configured
build tree (scripts/test does) instead of configuring a fresh one.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("QUARLO_CMAKE_BUILD_DIR") or str(pathlib.Path(self.build_temp).resolve() / "cmake")
        args = ["-S", str(ROOT), "-B", build_dir, f"-DPython3_EXECUTABLE={sys.executable}", "-DQUARLO_BUILD_TESTS=OFF"]
        if shutil.which("ninja"):
            args += ["-G", "Ninja"]
        if not (pathlib.Path(build_dir) / "CMakeCache.txt").exists():
            subprocess.run(["cmake", *args], check=True)
        subprocess.run(["cmake", "--build", build_dir, "--target", "quarlo", "-j", str(os.cpu_count() or 4)], check=True)
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        built = pathlib.Path(build_dir) / "python" / f"quarlo{suffix}"
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built, target)
        # PEP 561 stubs beside the extension: site-packages/quarlo/**/*.pyi and py.typed.
        stubs_target = target.parent / "quarlo"
        if stubs_target.exists():
            shutil.rmtree(stubs_target)
        shutil.copytree(ROOT / "stubs" / "quarlo", stubs_target)


setup(ext_modules=[Extension("quarlo", sources=[])], cmdclass={"build_ext": CMakeBuild})
