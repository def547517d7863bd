"""The installed packages a release is made with, as its build record and
its bill of materials name them: 'name[:arch]' (the architecture where it
is not the machine's, nor all) and the version installed, from one walk of
dpkg's status (lib/greet/debian.py) for both."""

from greet import debian

# What apt raises when it cannot read what is installed or listed.
AptError = debian.apt_pkg.Error


class Toolchain:
    def __init__(self):
        self.installed = debian.Installed()
        self.native = self.installed.native
        # {'name[:arch]': version} of every installed package.
        self.version = {self.installed.label(key): self.installed.version(key)
                        for key in self.installed.packages}

    def needed(self, names):
        """Every installed package that NAMES need, themselves included."""
        return [self.installed.label(key)
                for key in self.installed.closure(names)]

    def providing(self, name):
        """The installed package NAME, the first that provides it, or None."""
        keys = sorted(self.installed.resolve(name))
        return self.installed.label(keys[0]) if keys else None

    def stale(self, names):
        """debian.Installed.not_in_archive of what NAMES need."""
        return self.installed.not_in_archive(self.installed.closure(names))
