"""Puts lib/ (the greet package) and tests/release-trust/'s fixtures on
sys.path for the tests here."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "lib"), str(ROOT / "tests" / "release-trust")]
