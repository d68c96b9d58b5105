#!/usr/bin/python3
"""Runs the oracle scripts of tests/oracles for the test programs without starting an interpreter for each.

A test run asks for hundreds of oracles, and most of each one's time went into starting Python and importing numpy
and scipy. This server imports them once, listens on a Unix socket and forks a child per request, which runs the
script as `python3 script args...` would (as __main__, its folder first on the path, in the caller's working
directory) and sends back its exit status and everything it printed. Every child starts from the same state, so
one oracle cannot change another's.

Request: the caller's working directory, the script's path and its arguments, each ended by a zero byte; the caller
then shuts its side for writing. Reply: the exit status and the length of the standard output in bytes as a line of
two decimal numbers, the standard output, then what the script wrote to its standard error.

usage: oracle_server.py SOCKET_PATH
"""
import os
import runpy
import signal
import socket
import sys
import tempfile
import traceback

# The modules most oracles import; one that is missing is left to the scripts that need it.
for name in ("numpy", "scipy", "scipy.signal", "scipy.fft", "scipy.linalg", "networkx"):
    try:
        __import__(name)
    except ImportError:
        pass


def read_request(conn):
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    fields = data.split(b"\0")[:-1]
    if len(fields) < 2:
        raise ValueError("a request names a working directory and a script")
    return [os.fsdecode(f) for f in fields]


def run_script(cwd, script, args):
    """Runs the script in this process; its exit status."""
    os.chdir(cwd)
    sys.argv = [script] + args
    sys.path[0] = os.path.dirname(os.path.abspath(script))
    try:
        runpy.run_path(script, run_name="__main__")
        return 0
    except SystemExit as e:
        if e.code is None:
            return 0
        if isinstance(e.code, int):
            return e.code
        print(e.code, file=sys.stderr)
        return 1
    except BaseException:  # noqa: B902 - whatever the script raised fails it, as a traceback would
        traceback.print_exc()
        return 1


def serve_one(conn):
    """The child's work: the request run with its output captured, the reply sent."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        sys.stdout.flush()
        sys.stderr.flush()
        os.dup2(out.fileno(), 1)
        os.dup2(err.fileno(), 2)
        try:
            fields = read_request(conn)
            status = run_script(fields[0], fields[1], fields[2:])
        except BaseException:  # noqa: B902
            traceback.print_exc()
            status = 1
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (OSError, ValueError):
                pass
        out.seek(0)
        err.seek(0)
        printed = out.read()
        conn.sendall(b"%d %d\n" % (status & 0xFF, len(printed)) + printed + err.read())
    conn.close()


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: oracle_server.py SOCKET_PATH")
    path = argv[1]
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    # Children are reaped by the system; the server ends on SIGTERM or SIGINT.
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            conn, _ = listener.accept()
            if os.fork() == 0:
                listener.close()
                signal.signal(signal.SIGCHLD, signal.SIG_DFL)
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                try:
                    serve_one(conn)
                finally:
                    os._exit(0)
            conn.close()
    finally:
        listener.close()
        if os.path.exists(path):
            os.unlink(path)


if __name__ == "__main__":
    main(sys.argv)
