"""What dpkg has installed: each package's version, and every package that
a set of packages needs, followed through Depends and Pre-Depends."""

import re
import subprocess

_FIELDS = ("Package", "Architecture", "Version", "Multi-Arch", "Depends",
           "Pre-Depends", "Provides", "db:Status-Abbrev")


def native_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], check=True,
                          capture_output=True, text=True).stdout.strip()


def _relations(field):
    """'a (>= 1) | b:any, c' -> [[('a', None), ('b', 'any')], [('c', None)]]"""
    relations = []
    for relation in filter(None, (r.strip() for r in field.split(","))):
        alternatives = []
        for alternative in relation.split("|"):
            match = re.match(r"\s*([a-z0-9][a-z0-9+.-]*)(?::([a-z0-9-]+))?",
                             alternative)
            if match:
                alternatives.append((match.group(1), match.group(2)))
        relations.append(alternatives)
    return relations


class Installed:
    """Every installed package, by 'name:architecture'."""

    def __init__(self):
        self.native = native_architecture()
        out = subprocess.run(
            ["dpkg-query", "-W",
             "-f=" + "\t".join("${%s}" % f for f in _FIELDS) + "\n"],
            check=True, capture_output=True, text=True).stdout
        self.packages = {}
        self.providers = {}
        for line in out.splitlines():
            (name, arch, version, multi_arch, depends, pre_depends, provides,
             status) = line.split("\t")
            if not status.startswith("ii"):
                continue
            key = f"{name}:{arch}"
            self.packages[key] = {
                "name": name, "arch": arch, "version": version,
                "multi_arch": multi_arch,
                "needs": _relations(depends) + _relations(pre_depends)}
            for provided in _relations(provides):
                self.providers.setdefault(provided[0][0], []).append(key)

    def _instances(self, name, qualifier, wanted_by_arch):
        """The installed packages that 'name[:qualifier]' can mean."""
        arches = {
            "any": None,
            "native": [self.native, "all"],
            None: [wanted_by_arch, "all"],
        }.get(qualifier, [qualifier])
        found = []
        for key, package in self.packages.items():
            if package["name"] != name:
                continue
            # A Multi-Arch: foreign package serves every architecture.
            if (arches is None or package["arch"] in arches
                    or package["multi_arch"] == "foreign"):
                found.append(key)
        if not found:
            found = [k for k in self.providers.get(name, [])
                     if arches is None or self.packages[k]["arch"] in arches
                     or self.packages[k]["multi_arch"] == "foreign"]
        return found

    def resolve(self, wanted):
        """'name' or 'name:arch', as apt is asked for it."""
        name, _, qualifier = wanted.partition(":")
        return self._instances(name, qualifier or None, self.native)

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
            package = self.packages[key]
            for alternatives in package["needs"]:
                for name, qualifier in alternatives:
                    todo.extend(self._instances(name, qualifier,
                                                package["arch"]))
        return seen

    def label(self, key):
        """'name' for this machine's architecture or all, else 'name:arch'."""
        package = self.packages[key]
        if package["arch"] in (self.native, "all"):
            return package["name"]
        return key

    def version(self, key):
        return self.packages[key]["version"]
