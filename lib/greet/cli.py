"""The command line and the start and end that every module's main shares:

    parser = cli.Parser(prog="NAME.py", description=__doc__)
    ...
    if __name__ == "__main__":
        cli.run(main)        # main(argv) returns the exit status

Wrong use is exit status 2, its argument named and escaped; --help goes
to standard output, exit 0; options go before or after the operands.
"""

import argparse
import os
import signal
import sys
import tempfile

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def escaped(text):
    """TEXT with each control character escaped, as Python writes it."""
    return "".join(c if c.isprintable() else ascii(c)[1:-1] for c in text)


class Once(argparse.Action):
    """An option's value, given at most once."""

    def __call__(self, parser, namespace, values, option_string=None):
        if getattr(namespace, self.dest) is not self.default:
            parser.error(f"{option_string} is given twice")
        setattr(namespace, self.dest, values)


class Parser(argparse.ArgumentParser):
    """argparse's, with no abbreviation of a long option, an unknown
    option named as 'no option X', and --help's text as it is written."""

    def __init__(self, *args, **kwargs):
        kwargs.setdefault("formatter_class",
                          argparse.RawDescriptionHelpFormatter)
        super().__init__(*args, allow_abbrev=False, **kwargs)
        self.register("action", None, Once)

    def parse_args(self, args=None, namespace=None):
        args = sys.argv[1:] if args is None else list(args)
        # Named first: argparse would ask for a missing operand instead.
        known = self.options()
        for arg in args:
            if arg == "--":
                break
            if arg.startswith("-") and arg != "-" and \
                    arg.split("=")[0] not in known and \
                    not self._negative_number_matcher.match(arg):
                # Quoted, as files.shown quotes any name not plain, and
                # as the shell tools say it.
                self.error(f"no option {ascii(arg)}")
        # Operands between options too, but argparse takes commands alone.
        parse = self.parse_known_args if self._subparsers else \
            self.parse_known_intermixed_args
        known, extra = parse(args, namespace)
        if extra:
            self.error(f"unrecognized arguments: {' '.join(extra)}")
        return known

    def options(self):
        """Every option that this parser and its commands take."""
        known = set(self._option_string_actions)
        for action in self._actions:
            if isinstance(action, argparse._SubParsersAction):
                for command in action.choices.values():
                    known |= command.options()
        return known

    # A usage on a line of its own leaves no space after "usage:".
    def format_usage(self):
        return super().format_usage().replace(" \n", "\n")

    def format_help(self):
        return super().format_help().replace("usage: \n", "usage:\n")

    def error(self, message):
        say(f"{self.prog}: {escaped(message)}\n{self.format_usage().strip()}",
            sys.stderr)
        sys.exit(2)

    def exit(self, status=0, message=None):
        if message:
            say(message.rstrip(), sys.stderr)
        sys.exit(finish(status, self.prog) if status == 0 else status)


class Stopped(BaseException):
    """SIGTERM or SIGHUP, raised where the run is, so that its clean-up
    runs as for SIGINT's KeyboardInterrupt."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _stopped(signum, frame):
    raise Stopped(signum)


def ignore_signals():
    """From here on no signal stops the run: its clean-up or its last
    step is seen through."""
    for signum in SIGNALS:
        signal.signal(signum, signal.SIG_IGN)


def private_folder(folders, **where):
    """A new folder (tempfile.mkdtemp's), put on FOLDERS for the caller to
    remove, the signals held in between: no signal leaves one unlisted."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        folder = tempfile.mkdtemp(**where)
        folders.append(folder)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
    return folder


def run(main):
    """Exits with MAIN(argv)'s status. Closed standard streams are opened
    on /dev/null first; SIGTERM and SIGHUP, where the caller does not
    ignore them, raise Stopped, and the run ends with 128 + the signal
    (SIGINT alike, by the package's hook), quietly, its clean-up done."""
    for signum in SIGNALS[1:]:
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, _stopped)
    if not open_streams():
        sys.stdout = None
    try:
        status = main(sys.argv[1:])
    except Stopped as e:
        status = 128 + e.signum
    sys.exit(status)


def open_streams():
    """Standard input, output and error that are closed are opened on
    /dev/null, so that no file opened later takes their place. False when
    standard output was closed: nothing printed can be seen."""
    was_open = True
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)
            was_open = was_open and fd != 1
    return was_open


def say(text, stream):
    """TEXT as a line on STREAM, written out; False when it cannot be (the
    stream closed or full, its pipe broken). What is left unwritten then
    goes to /dev/null, where Python's own last flush cannot fail."""
    if stream is None:
        return False
    try:
        print(text, file=stream, flush=True)
        return True
    except (OSError, ValueError):
        _silence(stream)
        return False


def _silence(stream):
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())
        os.close(null)
    except (OSError, ValueError):
        pass


def finish(status, tool, shown_all=True):
    """STATUS once standard output is written out, or at least 1 when it
    cannot be (SHOWN_ALL false says a line was lost already): a verdict
    nobody can read is no success. Said on standard error, if it can be."""
    why = None if shown_all else "it is full, closed or a broken pipe"
    if sys.stdout is None:
        why = "it is closed"
    else:
        try:
            sys.stdout.flush()
        except (OSError, ValueError) as e:
            why = getattr(e, "strerror", None) or str(e)
            _silence(sys.stdout)
    if why is None:
        return status
    say(f"{tool}: standard output cannot be written: {why}", sys.stderr)
    return status or 1


def lines(output, tool):
    """Writes OUTPUT's lines, gathered once all was read (so that a failure
    here is standard output's, told apart from a file's): 0, or 1 when
    they cannot all be written."""
    return finish(0, tool, all(say(line, sys.stdout) for line in output))
