"""What dpkg has installed: each package's version, and every package that
a set of packages needs, followed through Pre-Depends and Depends as apt
resolves them: alternatives, Provides, Multi-Arch and :any or :native."""

import functools
import platform

import apt_pkg

# Debian's own suites of this release, by what follows the codename in a
# Release file's Codename, and the Origin it must say: what a clean room is
# made of (debian_sources in lib/shell/debian-chroot.sh keeps the same ones).
_ARCHIVE = {"": "Debian", "-updates": "Debian", "-security": "Debian",
            "-backports": "Debian Backports"}


def _installed(package):
    return package.current_state == apt_pkg.CURSTATE_INSTALLED


def _in_archive(package_file, release):
    """The package list is one of Debian's own archive of RELEASE."""
    codename = package_file.codename or ""
    if package_file.archive == "now" or not codename.startswith(release):
        return False
    return _ARCHIVE.get(codename[len(release):]) == package_file.origin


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
        release = platform.freedesktop_os_release().get("VERSION_CODENAME", "")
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
