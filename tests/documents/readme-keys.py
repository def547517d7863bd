#!/usr/bin/python3
"""Checks the README's list of release keys: it names the primary keys of
KEYS in their order, as greet.keys lists them, and what its section says
holds with the list empty and with a key (each sentence is judged as the
list stands and turned over). Its own crafted sections are judged first.
Exit status 77 where gpg is missing to read a key.

    readme-keys.py README KEYS
"""

import os
import re
import shutil
import subprocess
import sys

MARKER = "<!-- release keys"
PLACEHOLDER = "- (none yet)"
KEY_LINE = "- `" + "0123456789ABCDEF" * 2 + "01234567` (a maintainer)"
# What says there is no key, and what says there is one.
SAYS_NONE = re.compile(
    r"\b(none|no keys?|no release|not)\b[^.:;]*\b(yet|so far|until)\b"
    r"|\b(holds|has|lists) (no keys?|none)\b"
    r"|\bno release has been signed\b"
    r"|\buntil\b[^.:;]*\badds?\b", re.I)
SAYS_SOME = re.compile(
    r"\bthe (maintainer's )?key (listed|below|above)\b"
    r"|\b(releases? (is|are)|has been) signed by\b"
    r"|\b(a|one) key is listed\b", re.I)


def section(text):
    """The lines of the heading that holds the list, and where it is."""
    lines = text.split("\n")
    at = next((i for i, line in enumerate(lines)
               if line.startswith(MARKER)), None)
    if at is None:
        return None
    start = max([i for i in range(at) if lines[i].startswith("## ")],
                default=0)
    end = next((i for i in range(at, len(lines))
                if lines[i].startswith("## ")), len(lines))
    return lines[start:end], at - start


def listed(lines, at):
    """The fingerprints the list gives, in order: to its blank line."""
    end = next((i for i in range(at + 1, len(lines)) if not lines[i]),
               len(lines))
    return [m[1] for line in lines[at + 1:end]
            if (m := re.match(r"- `([0-9A-F]*)`", line))]


def turned(lines, at, key):
    """The section with its list holding the key line, or empty."""
    end = next((i for i in range(at + 1, len(lines)) if not lines[i]),
               len(lines))
    return lines[:at + 1] + [KEY_LINE if key else PLACEHOLDER] + lines[end:]


def sentences(lines):
    """The section's prose and list, a sentence each; code blocks out."""
    prose, fenced = [], False
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and not line.startswith("<!--"):
            prose.append(line)
    flat = re.sub(r"\s+", " ", "\n".join(prose))
    return [s for s in re.split(r"(?<=[.:;])\s+|\s(?=- )", flat) if s]


def faults(lines, at):
    """Each sentence that is false for the list as it stands."""
    key = any(listed(lines, at))
    wrong = SAYS_NONE if key else SAYS_SOME
    state = "a key is listed" if key else "no key is listed"
    return [f"says {s!r} while {state}" for s in sentences(lines)
            if wrong.search(s)]


def judge(text):
    found = section(text)
    if found is None:
        return [f"no list of release keys ({MARKER} ...)"]
    lines, at = found
    errors = faults(lines, at)
    for key in (True, False):
        errors += faults(turned(lines, at, key), at)
    return sorted(set(errors))


def keys_section(prose, items):
    return f"""## Verify a download

{prose}

<!-- release keys: a line each, `FINGERPRINT` and whose -->
{items}

Take the keys file from the release's tag.
"""


# Sections the check must refuse (True) or let through (False).
CASES = [
    ("a 'no key yet' sentence left once a key is listed", True,
     keys_section("That file holds no key yet, because no release has been "
                  "signed; when one is, its fingerprint is listed here.",
                  KEY_LINE)),
    ("a 'no key yet' sentence before the first key", True,
     keys_section("That file holds no key yet, because no release has been "
                  "signed.", PLACEHOLDER)),
    ("the placeholder left beside a key", True,
     keys_section("Only the keys listed below count.",
                  KEY_LINE + "\n" + PLACEHOLDER)),
    ("a key claimed before the first one", True,
     keys_section("Each release is signed by the key listed below.",
                  PLACEHOLDER)),
    ("true either way, empty", False,
     keys_section("The maintainer signs a release with a key whose "
                  "fingerprint is listed below.", PLACEHOLDER)),
    ("true either way, a key", False,
     keys_section("The maintainer signs a release with a key whose "
                  "fingerprint is listed below.", KEY_LINE)),
]


# Lists and the fingerprints they give, in order.
A, B = "0" * 40, "F" * 40
LISTS = [(PLACEHOLDER, []), (f"- `{A}` (one)\n- `{B}` (two)", [A, B]),
         (f"- `{B}` (two)\n\n- `{A}` (after the list)", [B])]


def primaries(keys):
    """The fingerprints of KEYS' primary keys, as greet.keys lists them;
    None, said, where it cannot; 77 where gpg is missing."""
    lib = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       os.pardir, os.pardir, "lib")
    done = subprocess.run([sys.executable, "-B", "-P", "-m", "greet.keys",
                           keys], capture_output=True, text=True,
                          errors="backslashreplace",
                          env=dict(os.environ, PYTHONPATH=lib))
    if done.returncode == 0:
        return done.stdout.split()
    sys.stderr.write(done.stderr)
    return 77 if shutil.which("gpg") is None else None


def main():
    if len(sys.argv) != 3:
        print("usage: readme-keys.py README KEYS", file=sys.stderr)
        return 2
    readme, keys = sys.argv[1:]
    failed = False
    for what, refused, text in CASES:
        if bool(judge(text)) != refused:
            verdict = "lets through" if refused else "refuses"
            print(f"readme-keys: the check {verdict} {what}",
                  file=sys.stderr)
            failed = True
    for items, fingerprints in LISTS:
        if listed(*section(keys_section("", items))) != fingerprints:
            print(f"readme-keys: the list {items!r} is not read as "
                  f"{fingerprints}", file=sys.stderr)
            failed = True
    try:
        with open(readme, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeError) as e:
        print(f"readme-keys: {readme}: {e}", file=sys.stderr)
        return 1
    for error in judge(text):
        print(f"{readme}: {error}", file=sys.stderr)
        failed = True
    held = primaries(keys)
    if held == 77:
        print(f"SKIP: readme-keys: no gpg to read {keys}", file=sys.stderr)
        return 1 if failed else 77
    names = listed(*section(text)) if section(text) else []
    if held is None:
        failed = True
    elif names != held:
        print(f"{readme} lists {' '.join(names) or 'no key'}; {keys} holds "
              f"{' '.join(held) or 'none'}", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
