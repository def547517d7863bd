"""greet's release tools: the modules that tools/ runs, each with a main()
for `python3 -m greet.MODULE` (lib/shell/command-line.sh's greet_python)."""
import sys


def _interrupted(kind, value, traceback):
    """Ctrl-C at any point, start-up too, ends a tool quietly: Python then
    exits as SIGINT's, 130 to a shell."""
    if not issubclass(kind, KeyboardInterrupt):
        sys.__excepthook__(kind, value, traceback)


sys.excepthook = _interrupted
