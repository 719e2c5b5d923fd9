"""Builds grafio._grafio: the C++ library from this repository's sources
(CMake, static and position-independent), linked into one extension module.

The package lives in the repository (python/), so the sources are its parent
folder; GRAFIO_SOURCE_DIR names another checkout. Nothing is downloaded.
"""
import os
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def source_root():
    root = Path(os.environ.get("GRAFIO_SOURCE_DIR") or HERE.parent).resolve()
    if not (root / "CMakeLists.txt").is_file() or not (root / "include" / "grafio" / "grafio.h").is_file():
        raise SystemExit(f"grafio: no GRAFIO sources in {root} (set GRAFIO_SOURCE_DIR to a checkout)")
    return root


def library_version(root):
    text = (root / "CMakeLists.txt").read_text()
    found = re.search(r"project\(grafio VERSION ([0-9.]+)", text)
    return found.group(1) if found else "0"


class BuildWithLibrary(build_ext):
    """Runs CMake for libgrafio.a before compiling the module against it."""

    def run(self):
        root = source_root()
        tree = Path(self.build_temp).resolve() / "libgrafio"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(
            ["cmake", "-S", str(root), "-B", str(tree), *generator, "-DCMAKE_BUILD_TYPE=Release",
             "-DGRAFIO_BUILD_TESTS=OFF", "-DGRAFIO_BUILD_TOOLS=OFF", "-DGRAFIO_BUILD_BENCH=OFF",
             "-DGRAFIO_BUILD_FUZZ=OFF"],
            check=True)
        jobs = os.environ.get("GRAFIO_JOBS") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(tree), "--target", "grafio_static", "-j", jobs], check=True)
        for extension in self.extensions:
            extension.include_dirs.append(str(root / "include"))
            extension.extra_objects.append(str(tree / "libgrafio.a"))
            extension.depends.append(str(tree / "libgrafio.a"))
        super().run()


setup(
    version=library_version(source_root()),
    ext_modules=[
        Extension(
            "grafio._grafio",
            sources=["src/grafio_module.c"],
            extra_compile_args=["-std=c11", "-Wall", "-Wextra", "-Werror"],
            # The library's symbols stay inside the module: a libgrafio.so
            # loaded by something else in the process is never bound to it.
            extra_link_args=["-Wl,--exclude-libs,ALL", "-pthread"],
            libraries=["stdc++"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
