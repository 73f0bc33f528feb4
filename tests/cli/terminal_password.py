#!/usr/bin/env python3
"""lockbox-cli asks for the master password on its terminal without echo.

Runs the built binary on a pseudo-terminal against a temporary notebook, types
the password after the prompt as a person would, and checks the exit status
and that the typed text never shows on the terminal.
    terminal_password.py <lockbox-cli>
"""
import os
import pty
import select
import sys
import tempfile
import time

cli = sys.argv[1]


def run(data, typed):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(XDG_DATA_HOME=data, LC_ALL="C.UTF-8")
        os.execv(cli, [cli, "ls"])
    seen = b""

    def read_until(marker, seconds):
        nonlocal seen
        end = time.time() + seconds
        while marker not in seen and time.time() < end:
            if select.select([fd], [], [], 0.1)[0]:
                try:
                    seen += os.read(fd, 4096)
                except OSError:
                    return

    read_until(b"Master password: ", 20)
    os.write(fd, typed + b"\r")
    read_until(b"\x00never", 2)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), seen


with tempfile.TemporaryDirectory() as data:
    os.mkdir(os.path.join(data, "Lockbox"), 0o700)
    with open(os.path.join(data, "Lockbox", "config.ini"), "wb") as f:
        f.write(b"\x00\x06580417" + bytes(14))
    with open(os.path.join(data, "Lockbox", "LockboxF.qxe"), "wb") as f:
        f.write(b"\x06GitHub" + bytes(14) + bytes(51) + b"\x04octo" + bytes(16) + bytes(21 + 51))
    failures = []
    for typed, status in ((b"580417", 0), (b"580418", 1)):
        code, seen = run(data, typed)
        if code != status:
            failures.append(f"{typed!r}: exit {code}, not {status}: {seen!r}")
        if typed in seen:
            failures.append(f"{typed!r} was echoed: {seen!r}")
        if status == 0 and b"GitHub" not in seen:
            failures.append(f"{typed!r}: no entries listed: {seen!r}")
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)
