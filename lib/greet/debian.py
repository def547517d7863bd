"""What dpkg has installed: each package's version, and every package that
a set of packages needs, followed through Pre-Depends and Depends as apt
resolves them: alternatives, Provides, Multi-Arch and :any or :native.
Its command line gives the chroots their sources (--help says more):

    greet_python debian sources SUITE
"""

import functools
import platform
import re
import subprocess
import sys

from greet import cli
from greet import files as rf

try:
    import apt_pkg
except ImportError:  # python3-apt: Installed needs it, sources does not
    apt_pkg = None

# Debian's own suites of a release, by what follows the codename, and the
# Origin each must say: staleness and chroots are judged by these alone,
# never by a third party's suite, whatever it is named.
_ARCHIVE = {"": "Debian", "-updates": "Debian", "-security": "Debian",
            "-backports": "Debian Backports"}


def _suffix(codename, origin, release):
    """What follows RELEASE in CODENAME when that is one of Debian's own
    suites of RELEASE, its ORIGIN as it must be; else None."""
    if not release or not codename.startswith(release):
        return None
    rest = codename[len(release):]
    return rest if _ARCHIVE.get(rest) == origin else None


def _installed(package):
    return package.current_state == apt_pkg.CURSTATE_INSTALLED


def _in_archive(package_file, release):
    """The package list is one of Debian's own archive of RELEASE."""
    if package_file.archive == "now":
        return False
    return _suffix(package_file.codename or "", package_file.origin,
                   release) is not None


def _listed(version, release):
    """Debian's archive has the version, not only dpkg or another source."""
    return any(_in_archive(f, release) for f, _ in version.file_list)


def _current(version):
    """The version is the one installed."""
    package = version.parent_pkg
    return _installed(package) and package.current_ver.id == version.id


# Where apt finds the package lists, which Installed leaves unread.
_SOURCES = ("Dir::Etc::sourcelist", "Dir::Etc::sourceparts")


class Installed:
    """Every installed package, by 'name:architecture' as apt names it."""

    def __init__(self):
        if apt_pkg is None:
            raise ImportError("python3-apt is not installed")
        apt_pkg.init()
        self._sources = {key: apt_pkg.config.find(key) for key in _SOURCES}
        # dpkg's status alone: what is installed, not what could be, and
        # no package lists of every architecture to read.
        apt_pkg.config.set("Dir::Etc::sourcelist", "/dev/null")
        apt_pkg.config.set("Dir::Etc::sourceparts", "/nonexistent")
        self._cache = apt_pkg.Cache(None)
        self.native = apt_pkg.config.find("APT::Architecture")
        self.packages = {p.get_fullname(): p for p in self._cache.packages
                         if _installed(p)}

    def resolve(self, wanted):
        """'name' or 'name:arch', as apt is asked for it: the package, or
        the installed packages that provide it."""
        try:
            package = self._cache[wanted]
        except KeyError:
            return []
        if _installed(package):
            return [package.get_fullname()]
        return [version.parent_pkg.get_fullname()
                for _, _, version in package.provides_list
                if _current(version)]

    def closure(self, wanted):
        """Every installed package that the wanted ones need, themselves
        included."""
        seen = set()
        todo = [key for name in wanted for key in self.resolve(name)]
        while todo:
            key = todo.pop()
            if key in seen:
                continue
            seen.add(key)
            needs = self.packages[key].current_ver.depends_list
            for kind in ("PreDepends", "Depends"):
                for alternatives in needs.get(kind, []):
                    for dependency in alternatives:
                        todo.extend(v.parent_pkg.get_fullname()
                                    for v in dependency.all_targets()
                                    if _current(v))
        return seen

    def label(self, key):
        """'name' for this machine's architecture or all, else 'name:arch'."""
        return self.packages[key].get_fullname(True)

    def version(self, key):
        return self.packages[key].current_ver.ver_str

    def not_in_archive(self, keys):
        """Of KEYS, those installed at a version that Debian's archive of
        this release has not (an older point release's, another source's):
        ('name[:arch]', installed, candidate), candidate None where the
        archive has none."""
        for key, value in self._sources.items():
            apt_pkg.config.set(key, value)
        cache = apt_pkg.Cache(None)
        release = _host_release()
        found = []
        for key in sorted(keys):
            package = cache[key]
            current = package.current_ver
            if _listed(current, release):
                continue
            # The archive's newest, even where it is older than this one.
            listed = sorted((v.ver_str for v in package.version_list
                             if _listed(v, release)), key=functools.cmp_to_key(
                                 apt_pkg.version_compare))
            found.append((self.label(key), current.ver_str,
                          listed[-1] if listed else None))
        return found


def _host_release():
    return platform.freedesktop_os_release().get("VERSION_CODENAME", "")


def sources(suite):
    """This machine's sources of Debian's own archive of its release, as
    'deb URI SUITE COMPONENT...' lines for SUITE, in apt's order, as apt
    read their Release files."""
    # apt's own $(FIELD)s, a tab after each: an Origin may hold spaces.
    # One the Release file lacks stays as its $(NAME), and matches nothing.
    names = ("TARGET_OF", "IDENTIFIER", "ORIGIN", "CODENAME", "REPO_URI",
             "COMPONENT")
    listed = subprocess.run(
        ["apt-get", "indextargets", "--format",
         "".join(f"$({name})\t" for name in names)],
        stdin=subprocess.DEVNULL, capture_output=True, check=True,
        text=True, errors="surrogateescape").stdout
    release = _host_release()
    parts = {}
    for line in listed.splitlines():
        fields = line.split("\t")
        if len(fields) < len(names):
            continue
        target, identifier, origin, codename, uri, component = fields[:6]
        rest = _suffix(codename, origin, release)
        if target != "deb" or identifier != "Packages" or rest is None:
            continue
        found = parts.setdefault(f"{uri} {suite}{rest}", [])
        if component not in found:
            found.append(component)
    return [f"deb {key} {' '.join(found)}" for key, found in parts.items()]


def main(argv):
    top = cli.Parser(prog="debian.py", description=(
        "Prints this machine's sources of Debian's own archive, one 'deb URI "
        "SUITE COMPONENT...'\nline each, its codename swapped for SUITE's "
        "(bookworm-security becomes\ntrixie-security)."))
    top.add_argument("command", choices=("sources",), metavar="sources")
    top.add_argument("suite", metavar="SUITE")
    args = top.parse_args(argv)
    if not re.fullmatch("[a-z]+", args.suite):
        top.error(f"{rf.shown(args.suite)} is no Debian codename")
    try:
        found = sources(args.suite)
    except (OSError, subprocess.CalledProcessError) as e:
        reason = getattr(e, "stderr", None) or str(e)
        print(f"debian.py: apt cannot list its sources: "
              f"{rf.shown(reason.strip())}", file=sys.stderr)
        return 1
    return cli.lines(found, "debian.py")


if __name__ == "__main__":
    cli.run(main)
