#!/usr/bin/env python3
"""lockbox-cli asks for the master password on its terminal without echo.

Runs the built binary on a pseudo-terminal against a temporary notebook, types
the password after the prompt as a person would, and checks the exit status
and that the typed text never shows on the terminal: with the prompt, with
--password-stdin on the terminal, and across Ctrl+Z and fg, while stopped
the terminal has its echo back.
    terminal_password.py <lockbox-cli>
"""
import os
import pty
import select
import signal
import sys
import tempfile
import termios
import time

cli = sys.argv[1]


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def wait_for(check, seconds):
    end = time.time() + seconds
    while not check() and time.time() < end:
        time.sleep(0.02)
    return check()


def run(data, typed, args=("ls",), suspend=False):
    """Returns (exit status, what the terminal showed, problems seen)."""
    problems = []
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(XDG_DATA_HOME=data, LC_ALL="C.UTF-8")
        # As a shell with job control starts it: in a process group of its
        # own in the foreground, so that Ctrl+Z stops it.
        child = os.fork()
        if child == 0:
            os.setpgid(0, 0)
            signal.signal(signal.SIGTTOU, signal.SIG_IGN)
            os.tcsetpgrp(0, os.getpid())
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            os.execv(cli, [cli, *args])
        with open(os.path.join(data, "pid"), "w") as f:
            f.write(str(child))
        _, status = os.waitpid(child, 0)
        os._exit(os.waitstatus_to_exitcode(status))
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

    if "--password-stdin" in args:
        wait_for(lambda: not echo_on(fd), 20)
    else:
        read_until(b"Master password: ", 20)
    if suspend:
        wait_for(lambda: os.path.exists(os.path.join(data, "pid")), 5)
        with open(os.path.join(data, "pid")) as f:
            program = int(f.read())
        os.write(fd, b"\x1a")  # Ctrl+Z
        if not wait_for(lambda: state(program) == "T", 10):
            problems.append(f"Ctrl+Z did not stop it (state {state(program)})")
        elif not echo_on(fd):
            problems.append("stopped with the echo still off")
        # The shell takes the terminal back with its own modes, echo on.
        mode = termios.tcgetattr(fd)
        mode[3] |= termios.ECHO
        termios.tcsetattr(fd, termios.TCSANOW, mode)
        os.kill(program, signal.SIGCONT)  # fg
        if not wait_for(lambda: not echo_on(fd), 10):
            problems.append("after fg the echo is on")
    elif echo_on(fd):
        problems.append("the echo is on while the password is asked for")
    os.write(fd, typed + b"\r")
    read_until(b"\x00never", 2)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    os.unlink(os.path.join(data, "pid"))
    return os.waitstatus_to_exitcode(status), seen, problems


with tempfile.TemporaryDirectory() as data:
    os.mkdir(os.path.join(data, "Lockbox"), 0o700)
    with open(os.path.join(data, "Lockbox", "config.ini"), "wb") as f:
        f.write(b"\x00\x06580417" + bytes(14))
    with open(os.path.join(data, "Lockbox", "LockboxF.qxe"), "wb") as f:
        f.write(b"\x06GitHub" + bytes(14) + bytes(51) + b"\x04octo" + bytes(16) + bytes(21 + 51))
    failures = []
    cases = (
        ("prompt", b"580417", 0, ("ls",), False),
        ("prompt, wrong", b"580418", 1, ("ls",), False),
        ("--password-stdin on the terminal", b"580417", 0, ("ls", "--password-stdin"), False),
        ("prompt, Ctrl+Z and fg", b"580417", 0, ("ls",), True),
        ("--password-stdin, Ctrl+Z and fg", b"580417", 0, ("ls", "--password-stdin"), True),
    )
    for name, typed, status, args, suspend in cases:
        code, seen, problems = run(data, typed, args, suspend)
        failures += [f"{name}: {p}" for p in problems]
        if code != status:
            failures.append(f"{name}: exit {code}, not {status}: {seen!r}")
        if typed in seen:
            failures.append(f"{name}: {typed!r} was echoed: {seen!r}")
        if status == 0 and b"GitHub" not in seen:
            failures.append(f"{name}: no entries listed: {seen!r}")
    for f in failures:
        print("FAIL:", f)
    print("PASS" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)
