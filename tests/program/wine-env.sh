#!/bin/bash
# Runs COMMAND (wine, wineserver, ...) with Wine kept to DIR: a prefix, home
# and runtime folder of its own, no display, no first-run dialogs and no
# debug output. So the user's own Wine is never touched, and nothing Wine
# says is taken for what the program it runs says.
#
#   wine-env.sh DIR COMMAND...
#
# `wine-env.sh DIR wineserver -k` stops that Wine and everything it runs.
set -eu
# Wine wants every path absolute.
mkdir -p "$1/home" "$1/runtime"
dir=$(cd "$1" && pwd)
shift
chmod 700 "$dir/runtime"

# Wine keeps its server's socket under TMPDIR, so every caller, whatever
# its environment, must see the same one to find the one server of DIR;
# and Debian 13's Wine aborts ("free(): invalid pointer") whenever TMPDIR
# is set at all. So it is /tmp, Wine's default.
unset DISPLAY WAYLAND_DISPLAY TMPDIR
export PATH=${PATH:-/usr/bin:/bin}
export WINEPREFIX=$dir/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko to offer, no menu entries to make, no display to open.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winewayland.drv,winex11.drv=d"
export HOME=$dir/home
export XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/home/.config \
    XDG_CACHE_HOME=$dir/home/.cache XDG_DATA_HOME=$dir/home/.local/share
exec "$@"
