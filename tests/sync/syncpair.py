"""Two Syncthing devices (or three) on the loopback address sharing one folder.

The kit knows nothing of the program that writes into the folders: a test
hands it two folders (the data folder on device A and on device B), runs
whatever it likes on either side, and asks the kit to wait until Syncthing has
brought them together.

    with SyncPair(folder_a, folder_b, workdir) as pair:
        ...write into folder_b...
        pair.wait_in_sync()
        pair.wait_landed("name", "a")  # one file from B, on A
        pair.disconnect(); ...; pair.reconnect()
        pair.conflicts("a")    # the *.sync-conflict-* copies on device A
        pair.backdate("b", "name")  # B's file dated a minute back

A third device C, for a folder on a third computer, joins when the test
hands the kit a third folder (`folder_c=`): C shares the folder with A only,
as B does, so what one of them writes reaches the other through A.
`pair.disconnect("c")` and `pair.reconnect("c")` pause and resume the link
between A and C only.

Each device gets its own Syncthing home under `workdir` (keys, config.xml,
database, log). The GUI/REST API and the sync protocol listen on 127.0.0.1
only, on free ports; discovery, relays, NAT traversal, usage and crash
reports and upgrades are off, and A dials B (and C) at a static
`tcp://127.0.0.1:PORT` (each knows A by its device ID and accepts it): nothing
goes beyond this machine. The folder gets the `.stignore` of docs/stignore.example.
The kit works with syncthing v1.19 (Debian 12) and later.
"""

import ctypes
import fnmatch
import json
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

FOLDER_ID = "lockbox"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STIGNORE_EXAMPLE = os.path.join(ROOT, "docs", "stignore.example")
# Syncthing's own names in a shared folder, never compared between devices.
SYNCTHING_NAMES = (".stfolder", ".stignore", ".stversions")


class SyncError(AssertionError):
    """The devices did not get where a test waited for them to be; the message
    says what was seen. SyncPair.report() adds the ends of both logs."""


def syncthing_path():
    """The installed syncthing, or None."""
    return shutil.which("syncthing")


def ignore_patterns(path=STIGNORE_EXAMPLE):
    """The patterns of a .stignore file, comments and blank lines left out."""
    with open(path, encoding="utf-8") as f:
        lines = (line.strip() for line in f)
        return [line for line in lines if line and not line.startswith("//")]


def _free_ports(count):
    """`count` distinct ports free on 127.0.0.1 at this moment."""
    held, ports = [], []
    try:
        while len(ports) < count:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            held.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in held:
            s.close()
    return ports


def _die_with_parent():
    """In the child before exec: SIGTERM when the test process ends, however
    it ends, so that no syncthing outlives a killed test."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _set(parent, tag, text):
    el = parent.find(tag)
    if el is None:
        el = ET.SubElement(parent, tag)
    el.text = str(text)
    return el


def _syncthing_temporary(name):
    """A file Syncthing is pulling (`.syncthing.NAME.tmp`), kept after a failed
    pull to be reused; Syncthing never syncs it."""
    return name.startswith(".syncthing.") and name.endswith(".tmp")


class Device:
    """One Syncthing instance: its home, ports, key and process."""

    def __init__(self, name, home, folder):
        self.name = name
        self.home = home
        self.folder = os.path.abspath(folder)
        self.log_path = os.path.join(home, "syncthing.log")
        self.api_key = secrets.token_hex(16)
        self.gui_port = self.sync_port = None
        self.process = None
        self.id = None

    # --- set-up --------------------------------------------------------

    def generate(self, syncthing):
        os.makedirs(self.home, exist_ok=True)
        out = subprocess.run(
            [syncthing, "generate", "--home=" + self.home, "--no-default-folder",
             "--skip-port-probing"],
            env=_environment(self.home), capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise SyncError(f"syncthing generate failed for {self.name}:\n{out.stdout}{out.stderr}")
        out = subprocess.run([syncthing, "serve", "--home=" + self.home, "--device-id"],
                             env=_environment(self.home), capture_output=True, text=True,
                             timeout=60)
        self.id = out.stdout.strip()
        if out.returncode != 0 or len(self.id) != 63:
            raise SyncError(f"no device ID for {self.name}:\n{out.stdout}{out.stderr}")

    def write_config(self, peers, rescan_seconds, dials):
        """config.xml: this device, its peers (at their static addresses when
        this one `dials`), one folder shared with them, and everything that
        reaches beyond the loopback address off."""
        path = os.path.join(self.home, "config.xml")
        tree = ET.parse(path)
        root = tree.getroot()
        for el in root.findall("device") + root.findall("folder"):
            root.remove(el)

        for dev in (self, *peers):
            d = ET.Element("device", id=dev.id, name=dev.name, compression="metadata",
                           introducer="false", skipIntroductionRemovals="false",
                           introducedBy="")
            dial = dev is not self and dials
            _set(d, "address", f"tcp://127.0.0.1:{dev.sync_port}" if dial else "dynamic")
            _set(d, "paused", "false")
            _set(d, "autoAcceptFolders", "false")
            root.insert(0, d)

        f = ET.Element("folder", id=FOLDER_ID, label=FOLDER_ID, path=self.folder,
                       type="sendreceive", rescanIntervalS=str(rescan_seconds),
                       fsWatcherEnabled="true", fsWatcherDelayS="1", ignorePerms="false",
                       autoNormalize="true")
        _set(f, "filesystemType", "basic")
        for dev in (self, *peers):
            ET.SubElement(f, "device", id=dev.id, introducedBy="")
        ET.SubElement(f, "minDiskFree", unit="%").text = "0"
        _set(f, "markerName", ".stfolder")
        _set(f, "maxConflicts", "10")
        _set(f, "paused", "false")
        root.insert(0, f)

        gui = root.find("gui")
        gui.set("enabled", "true")
        gui.set("tls", "false")
        _set(gui, "address", f"127.0.0.1:{self.gui_port}")
        _set(gui, "apikey", self.api_key)

        o = root.find("options")
        for tag, value in {
            "listenAddress": f"tcp://127.0.0.1:{self.sync_port}",
            "globalAnnounceEnabled": "false",
            "localAnnounceEnabled": "false",
            "relaysEnabled": "false",
            "natEnabled": "false",
            "startBrowser": "false",
            "urAccepted": "-1",
            "urSeen": "3",
            "autoUpgradeIntervalH": "0",
            "crashReportingEnabled": "false",
            "announceLANAddresses": "false",
            "stunKeepaliveStartS": "0",
            "reconnectionIntervalS": "1",
            "setLowPriority": "false",
            "restartOnWakeup": "false",
        }.items():
            _set(o, tag, value)
        _set(o, "minHomeDiskFree", "0").set("unit", "%")
        for el in o.findall("unackedNotificationID"):
            o.remove(el)
        tree.write(path, encoding="unicode")

    def prepare_folder(self, stignore):
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(self.folder, ".stfolder"), exist_ok=True)
        shutil.copyfile(stignore, os.path.join(self.folder, ".stignore"))

    def start(self, syncthing):
        self._log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [syncthing, "serve", "--home=" + self.home, "--no-browser", "--no-restart",
             "--no-upgrade", "--logflags=3"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            env=_environment(self.home), preexec_fn=_die_with_parent)

    def ask_to_stop(self):
        if self.alive():
            try:
                self.post("/rest/system/shutdown", timeout=5)
            except (OSError, SyncError):
                pass

    def stop(self):
        """Waits for the end asked for by ask_to_stop, then ends the process
        itself if it is still there."""
        if self.process is None:
            return
        if self.process.poll() is None:
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        self._log.close()
        self.process = None

    # --- REST ----------------------------------------------------------

    def _request(self, method, path, params=None, timeout=30):
        url = f"http://127.0.0.1:{self.gui_port}{path}"
        if params:
            url += "?" + urllib.parse.urlencode(params)
        req = urllib.request.Request(url, method=method, headers={"X-API-Key": self.api_key},
                                     data=b"" if method == "POST" else None)
        # Never through a proxy: the address is this machine's.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(req, timeout=timeout) as r:
                body = r.read()
        except urllib.error.HTTPError as e:
            raise SyncError(f"{self.name}: {method} {path} -> {e.code} {e.read()!r}") from None
        return json.loads(body) if body.strip() else None

    def get(self, path, **params):
        return self._request("GET", path, params)

    def post(self, path, timeout=60, **params):
        return self._request("POST", path, params, timeout)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def log_tail(self, lines=40):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "<no log>"


def _environment(home):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update(HOME=home, STNOUPGRADE="1", STNORESTART="1", STNODEFAULTFOLDER="1",
               STNOUSAGEREPORTING="1")
    return env


class SyncPair:
    """Devices "a" and "b", each with its own data folder, sharing it as
    folder "lockbox"; with `folder_c`, also device "c", which shares it with
    "a" only. Use as a context manager: every device is stopped at the end,
    also when the test fails (and then the ends of their logs are printed)."""

    def __init__(self, folder_a, folder_b, workdir, rescan_seconds=10,
                 stignore=STIGNORE_EXAMPLE, folder_c=None):
        self.syncthing = syncthing_path()
        if self.syncthing is None:
            raise SyncError("syncthing is not installed (scripts/install-deps installs it)")
        self.workdir = workdir
        self.rescan_seconds = rescan_seconds
        self.stignore = stignore
        self.ignored = ignore_patterns(stignore)
        self.devices = {
            "a": Device("A", os.path.join(workdir, "syncthing-a"), folder_a),
            "b": Device("B", os.path.join(workdir, "syncthing-b"), folder_b),
        }
        if folder_c is not None:
            self.devices["c"] = Device("C", os.path.join(workdir, "syncthing-c"), folder_c)
        self.a, self.b = self.devices["a"], self.devices["b"]
        self.c = self.devices.get("c")
        # Those that A dials, started and resumed before it.
        self.dialed = [dev for dev in self.devices.values() if dev is not self.a]

    # --- life ----------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            print(self.report(), flush=True)
        self.stop()
        return False

    def start(self, timeout=60):
        """Generates the devices, writes their configuration, starts them and
        waits until their APIs answer and they are connected. A port taken
        between its choice and the start is tried again with new ones."""
        for dev in self.devices.values():
            dev.generate(self.syncthing)
            dev.prepare_folder(self.stignore)
        last = None
        for _ in range(3):
            ports = iter(_free_ports(2 * len(self.devices)))
            for dev in self.devices.values():
                dev.gui_port, dev.sync_port = next(ports), next(ports)
            # Only A dials: when both dial at once, as each does on a resume,
            # Syncthing 1.19 can keep both half-made connections waiting 20 s
            # for their Hello before one is taken. B (and C) have no address
            # for A (no discovery), know its certificate and accept it.
            self.a.write_config(self.dialed, self.rescan_seconds, dials=True)
            for dev in self.dialed:
                dev.write_config([self.a], self.rescan_seconds, dials=False)
            try:
                # B (and C) listening before A starts, for A's first dial to
                # reach them: a failed one is tried again only after 5 s.
                for dev in (*self.dialed, self.a):
                    dev.start(self.syncthing)
                    self._wait_api(dev, timeout)
                self._wait_connected(True, timeout)
                return
            except SyncError as e:
                last = e
                self.stop()
        raise last

    def stop(self):
        for dev in self.devices.values():
            dev.ask_to_stop()
        for dev in self.devices.values():
            dev.stop()

    def _wait_api(self, dev, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not dev.alive():
                raise SyncError(f"syncthing {dev.name} ended:\n{dev.log_tail()}")
            try:
                status = dev.get("/rest/system/status")
            except (OSError, SyncError):
                time.sleep(0.2)
                continue
            listener = status.get("connectionServiceStatus", {}).get(
                f"tcp://127.0.0.1:{dev.sync_port}", {})
            if listener.get("error"):
                raise SyncError(f"{dev.name} cannot listen: {listener['error']}")
            return
        raise SyncError(f"the API of {dev.name} did not answer in {timeout} s:\n{dev.log_tail()}")

    # --- state ---------------------------------------------------------

    def peers(self, dev):
        """The devices `dev` shares the folder with: A's are all the others,
        the others' A."""
        return self.dialed if dev is self.a else [self.a]

    def other(self, dev):
        """The one peer of `dev`; asked of A with three devices, a mistake."""
        peers = self.peers(dev)
        if len(peers) != 1:
            raise SyncError(f"{dev.name} has {len(peers)} peers: name the one meant")
        return peers[0]

    def side(self, dev):
        """"a", "b" or "c": the name `dev` goes by in this kit."""
        return next(side for side, d in self.devices.items() if d is dev)

    def _links(self, sides=()):
        """(device, peer, whether the device sees the peer connected) for
        every device and each of its peers; with `sides`, only for the
        links between A and those devices."""
        chosen = [self.devices[side] for side in sides] or self.dialed
        for d in self.devices.values():
            connections = d.get("/rest/system/connections")["connections"]
            for peer in self.peers(d):
                if d in chosen or peer in chosen:
                    yield d, peer, connections.get(peer.id, {}).get("connected", False)

    def connected(self, *sides):
        """Whether each device sees each of its peers connected (with
        `sides`: A and those devices each other)."""
        return all(up for _, _, up in self._links(sides))

    def disconnected(self, *sides):
        return not any(up for _, _, up in self._links(sides))

    def _wait_connected(self, wanted, timeout, sides=()):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for dev in self.devices.values():
                if not dev.alive():
                    raise SyncError(f"syncthing {dev.name} ended:\n{dev.log_tail()}")
            if (self.connected(*sides) if wanted else self.disconnected(*sides)):
                return
            time.sleep(0.2)
        raise SyncError(f"the devices were not {'connected' if wanted else 'apart'} "
                        f"after {timeout} s")

    def _pairs(self, sides):
        """(device, peer) both ways for each link between A and `sides`
        (every link when none are named), the one waiting to be dialed
        first."""
        for dev in [self.devices[side] for side in sides] or self.dialed:
            yield dev, self.a
            yield self.a, dev

    def disconnect(self, *sides, timeout=30):
        """Each device pauses its peers: the connections close and stay
        closed, while each goes on scanning its own folder. With `sides`
        ("b", "c"), only the links between A and those devices."""
        for dev, peer in self._pairs(sides):
            dev.post("/rest/system/pause", device=peer.id)
        self._wait_connected(False, timeout, sides)

    def reconnect(self, *sides, timeout=60, rescan=True):
        """Resumes the devices (with `sides`, only the links between A and
        those). First every folder is scanned, so that what was written
        while apart is known before the other's changes arrive (Syncthing
        holds off 1 minute from a file it finds changed but not yet
        scanned)."""
        if rescan:
            self.rescan()
        # B (or C), which waits to be dialed, first; then A, which dials on
        # resuming.
        for dev, peer in self._pairs(sides):
            dev.post("/rest/system/resume", device=peer.id)
        self._wait_connected(True, timeout, sides)

    def rescan(self):
        """Scans the folder on every device now (each call returns once its
        scan is done), not waiting for the watcher."""
        for dev in self.devices.values():
            dev.post("/rest/db/scan", timeout=120, folder=FOLDER_ID)

    def files(self, side):
        """{relative path: bytes} of the folder on device `side`, without
        Syncthing's own names and what .stignore leaves out."""
        folder = self.devices[side].folder
        out = {}
        for dirpath, dirnames, filenames in os.walk(folder):
            rel_dir = os.path.relpath(dirpath, folder)
            if rel_dir == ".":
                dirnames[:] = [d for d in dirnames if d not in SYNCTHING_NAMES]
            for name in filenames:
                rel = os.path.normpath(os.path.join(rel_dir, name))
                if rel in SYNCTHING_NAMES or self._ignored(name) or _syncthing_temporary(name):
                    continue
                try:
                    with open(os.path.join(dirpath, name), "rb") as f:
                        out[rel] = f.read()
                except OSError:
                    out[rel] = None  # gone while read: not settled
        return out

    def _ignored(self, name):
        return any(fnmatch.fnmatchcase(name, p.lstrip("/")) for p in self.ignored)

    def conflicts(self, side):
        """The conflict copies Syncthing left in the folder on `side`, sorted
        relative paths (`LockboxF.sync-conflict-20260101-120000-ABCDEFG.qxe`)."""
        return sorted(rel for rel in self.files(side) if ".sync-conflict-" in rel)

    def _state(self):
        """What keeps the devices from being in sync, or "" when nothing."""
        why = []
        for dev in self.devices.values():
            s = dev.get("/rest/db/status", folder=FOLDER_ID)
            if s.get("state") != "idle" or s.get("needTotalItems", 0) or s.get("pullErrors", 0):
                why.append(f"{dev.name}: state {s.get('state')}, needs "
                           f"{s.get('needTotalItems')} items, {s.get('pullErrors')} pull errors")
            for other in self.peers(dev):
                c = dev.get("/rest/db/completion", folder=FOLDER_ID, device=other.id)
                if c.get("completion") != 100 or c.get("needItems") or c.get("needDeletes"):
                    why.append(f"{dev.name} sees {other.name} at {c.get('completion')}% "
                               f"({c.get('needItems')} items, {c.get('needDeletes')} deletes "
                               "to go)")
        fa = self.files("a")
        for side in self.devices:
            if side == "a":
                continue
            fo = self.files(side)
            if fa != fo:
                differ = sorted(k for k in set(fa) | set(fo) if fa.get(k) != fo.get(k))
                why.append(f"the folders of A and {side.upper()} differ in {differ}")
        return "; ".join(why)

    def wait_in_sync(self, timeout=60, rescan=True):
        """Waits until every folder is idle with nothing to pull, each device
        sees each of its peers at 100%, and all hold the same files with the
        same bytes; twice in a row, half a second apart. Returns the files."""
        if rescan:
            self.rescan()
        end = time.monotonic() + timeout
        settled = False
        why = "not looked at"
        while time.monotonic() < end:
            for dev in self.devices.values():
                if not dev.alive():
                    raise SyncError(f"syncthing {dev.name} ended:\n{dev.log_tail()}")
            why = self._state()
            if not why and settled:
                return self.files("a")
            settled = not why
            time.sleep(0.5)
        raise SyncError(f"not in sync after {timeout} s: {why}")

    def wait_for(self, condition, what, timeout=60, every=0.1):
        """Asks condition() every `every` seconds until it returns something
        true, and returns that; fails, saying `what`, after timeout seconds
        or as soon as a device has ended."""
        end = time.monotonic() + timeout
        while True:
            for dev in self.devices.values():
                if not dev.alive():
                    raise SyncError(f"syncthing {dev.name} ended:\n{dev.log_tail()}")
            value = condition()
            if value:
                return value
            if time.monotonic() >= end:
                raise SyncError(f"timed out after {timeout} s waiting for {what}")
            time.sleep(every)

    def wait_landed(self, name, on, timeout=60, source=None):
        """Waits until the file `name` (relative to the folder) on device
        `on` holds the bytes the device `source` (by default the other one)
        has, and `on` has nothing left to pull; returns those bytes. The
        source's scan is asked for at once, not left to its watcher."""
        dev = self.devices[on]
        source = self.devices[source] if source else self.other(dev)
        source.post("/rest/db/scan", timeout=120, folder=FOLDER_ID)
        source_side = self.side(source)

        def landed():
            want = self.files(source_side).get(name)
            if want is None or self.files(on).get(name) != want:
                return None
            s = dev.get("/rest/db/status", folder=FOLDER_ID)
            return want if not s.get("needTotalItems", 0) else None

        return self.wait_for(landed, f"{name} to land on {dev.name}", timeout)

    def wait_conflict(self, side, timeout=60):
        """Waits until device `side` holds a conflict copy; returns them
        all (see conflicts())."""
        return self.wait_for(lambda: self.conflicts(side),
                             f"a conflict copy on {self.devices[side].name}", timeout)

    def wait_conflicts(self, side, count, timeout=60):
        """Waits until device `side` holds `count` conflict copies at once;
        returns them (see conflicts())."""
        def held():
            found = self.conflicts(side)
            return found if len(found) == count else None
        return self.wait_for(held, f"{count} conflict copies on {self.devices[side].name}",
                             timeout)

    def wait_past_conflict(self, name, timeout=10):
        """Waits until the clock is past the second in the name of the
        conflict copy `name`. Syncthing names a copy by the second it was
        made and the device whose notebook it kept: another copy kept in the
        same second against the same notebook, on another device, would take
        the same name, and only one of the two would reach the others."""
        stamp = re.search(r"\.sync-conflict-(\d{8}-\d{6})-", name)
        if stamp is None:
            raise SyncError(f"{name} is not named as a conflict copy")
        self.wait_for(lambda: time.strftime("%Y%m%d-%H%M%S") > stamp.group(1),
                      f"the clock to pass {stamp.group(1)}", timeout)

    def backdate(self, side, name, seconds=60):
        """Sets the time of writing of the file `name` on device `side` back by
        `seconds`. Of two notebooks changed apart Syncthing keeps the one
        written last, and makes the other the conflict copy: dated back, the
        one on `side` is the copy, however close the two writes were."""
        path = os.path.join(self.devices[side].folder, name)
        info = os.stat(path)
        back = seconds * 1_000_000_000
        os.utime(path, ns=(info.st_atime_ns - back, info.st_mtime_ns - back))

    def report(self):
        """The state of every device and the ends of their logs."""
        parts = []
        for side, dev in self.devices.items():
            parts.append(f"--- device {dev.name} ({dev.id}), folder {dev.folder}, "
                         f"files {sorted(self.files(side))}")
            parts.append(f"--- end of {dev.log_path}:\n{dev.log_tail()}")
        return "\n".join(parts)
