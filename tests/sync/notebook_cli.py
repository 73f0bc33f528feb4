"""lockbox-cli on the data folder of one device, for the sync tests: the
notebook's files as a test writes them, and the commands it runs.

The password goes in on standard input (--password-stdin), never in argv.
"""
import os
import re
import shutil
import subprocess
import time

# Not the initial password: a notebook under that one cannot be sealed.
PASSWORD = b"sync-pair-7"
FILE = {"legacy": "LockboxF.qxe", "sealed": "LockboxF.sealed"}


def data_environment(folder):
    """The environment that points lockbox-cli (or lockbox) at the data
    folder `folder` (an absolute path), with the records the program keeps
    outside the synced folder (its device id, the states it wrote or read)
    beside it: each device a computer of its own."""
    folder = os.path.abspath(folder)
    return {"LOCKBOX_DATA_DIR": folder,
            "XDG_STATE_HOME": os.path.join(os.path.dirname(folder), "state")}


def config_record(password):
    """config.ini: no help window on start, then the master password as a
    20-byte field (length byte, text, zero padding)."""
    return bytes([0, len(password)]) + password + bytes(20 - len(password))


def write_config(folder, password=PASSWORD):
    """Makes the data folder (private) with a config.ini under `password`."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    config = os.path.join(folder, "config.ini")
    with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
        f.write(config_record(password))


def csv_rows(*websites):
    """A CSV in Chrome's layout with one entry per website."""
    lines = ["name,url,username,password"]
    for w in websites:
        lines.append(f"{w},https://{w.lower()}.example/,user-{w},pw-{w}")
    return ("\n".join(lines) + "\n").encode("utf-8")


class Cli:
    """lockbox-cli on one data folder, the password on standard input."""

    def __init__(self, program, scratch):
        self.program = program
        self.scratch = scratch

    def run(self, folder, *args, stdin=PASSWORD + b"\n", check=True):
        env = dict(os.environ, LC_ALL="C.UTF-8", **data_environment(folder))
        r = subprocess.run([self.program, *args, "--password-stdin"], input=stdin, env=env,
                           capture_output=True, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError(f"lockbox-cli {' '.join(args)} on {folder}: exit "
                                 f"{r.returncode}\n{r.stdout.decode()}{r.stderr.decode()}")
        return r

    def import_entries(self, folder, *websites):
        path = os.path.join(self.scratch, f"import-{time.monotonic_ns()}.csv")
        with open(path, "wb") as f:
            f.write(csv_rows(*websites))
        self.run(folder, "import", path)

    def seal(self, folder):
        self.run(folder, "seal", stdin=PASSWORD + b"\n" + PASSWORD + b"\n")

    def websites(self, folder):
        """The websites `ls` lists, in vault order."""
        out = self.run(folder, "ls").stdout.decode("utf-8")
        rows = [line for line in out.splitlines()[1:] if line.strip()]
        return [re.split(r"\s{2,}", row)[1] for row in rows]

    def websites_of_copy(self, folder, copy, form):
        """The websites of the notebook file `copy` (a name in `folder`: a
        conflict copy, or the notebook itself while the window program holds
        the folder's lock), listed by opening it as the notebook of a scratch
        data folder beside the same config.ini."""
        other = os.path.join(self.scratch, f"copy-{time.monotonic_ns()}", "Lockbox")
        os.makedirs(other, mode=0o700)
        shutil.copyfile(os.path.join(folder, "config.ini"), os.path.join(other, "config.ini"))
        shutil.copyfile(os.path.join(folder, copy), os.path.join(other, FILE[form]))
        try:
            return self.websites(other)
        finally:
            shutil.rmtree(os.path.dirname(other), ignore_errors=True)

    def has_merge(self):
        r = subprocess.run([self.program, "--help"], capture_output=True, timeout=60,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
        return re.search(rb"^\s+merge\b", r.stdout + r.stderr, re.M) is not None

    def merge(self, folder, copy):
        """Merges the entries of the conflict copy `copy` (a name in
        `folder`) into the notebook of `folder`."""
        self.run(folder, "merge", os.path.join(folder, copy),
                 stdin=PASSWORD + b"\n" + PASSWORD + b"\n")
