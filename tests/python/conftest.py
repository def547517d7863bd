"""Puts lib/, where the greet package is, and the fixtures of
tests/release-trust/ on sys.path for the tests beside this file."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "lib"), str(ROOT / "tests" / "release-trust")]
