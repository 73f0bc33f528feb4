"""A private X desktop for driving the built program from outside.

Starts its own Xvfb (on a display number the server picks itself), its own
D-Bus session bus (the accessibility bus is started on demand from it), and
the program with a given data folder. Controls are found through the
accessibility interface (AT-SPI) by role and text, and worked with the real
mouse and keyboard through xdotool, as a person would.

Everything started here is ended by Desktop.close(), also on failure.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

DEFAULT_TIMEOUT = float(os.environ.get("LOCKBOX_E2E_TIMEOUT", "20"))


class Failure(AssertionError):
    pass


def wait_until(condition, what, timeout=DEFAULT_TIMEOUT, interval=0.05):
    """Polls condition() until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the tree may change under our feet
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Failure(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)


def _kill_group(process, grace=3.0):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class Desktop:
    """Xvfb plus a D-Bus session, with helpers to find and work controls."""

    def __init__(self, width=1280, height=1024):
        self.tmp = tempfile.mkdtemp(prefix="lockbox-e2e-")
        self.xvfb = None
        self.bus = None
        self.app = None
        self.app_log = None
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            self.env.pop(name, None)
        try:
            self._start_x(width, height)
            self._start_bus()
        except BaseException:
            self.close()
            raise
        # libatspi reads these when it first connects, so they are set
        # before it is imported.
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        self.Atspi = Atspi

    # ---- processes ----

    def _start_x(self, width, height):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, "xvfb.log"), "wb"), start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n"):
            if self.xvfb.poll() is not None or time.monotonic() > deadline:
                os.close(read_end)
                raise Failure("Xvfb did not start: " + self._read("xvfb.log"))
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                chunk = None
            if chunk:
                number += chunk
            else:
                time.sleep(0.02)
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime

    def _start_bus(self):
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.tmp, "dbus.log"), "wb"),
            env=self.env, start_new_session=True)
        address = self.bus.stdout.readline().decode().strip()
        if not address:
            raise Failure("the D-Bus session did not start: " + self._read("dbus.log"))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _read(self, name):
        try:
            with open(os.path.join(self.tmp, name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def start(self, program, data_home):
        """Starts the program with XDG_DATA_HOME=data_home."""
        env = dict(self.env)
        env.update(XDG_DATA_HOME=data_home, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        self.app_log = os.path.join(self.tmp, f"lockbox-{time.monotonic_ns()}.log")
        self.app = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                    stderr=open(self.app_log, "wb"))
        return self.app

    def program_output(self):
        if not self.app_log:
            return ""
        with open(self.app_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program is still running {timeout:g} s later")

    def stop_program(self):
        if self.app is not None and self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(5)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()

    def close(self):
        self.stop_program()
        _kill_group(self.bus)
        _kill_group(self.xvfb)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- the X side ----

    def x(self, *args, check=True):
        """Runs an X tool (xdotool, xwininfo, import) on this display."""
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=DEFAULT_TIMEOUT)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def _top_windows(self):
        """(X id, title, override-redirect) of the program's mapped windows."""
        from Xlib import X, Xatom, display

        d = display.Display(self.env["DISPLAY"])
        try:
            name_atom = d.intern_atom("_NET_WM_NAME")
            utf8 = d.intern_atom("UTF8_STRING")
            pid_atom = d.intern_atom("_NET_WM_PID")
            found = []
            for w in d.screen().root.query_tree().children:
                attributes = w.get_attributes()
                if attributes.map_state != X.IsViewable:
                    continue
                pid = w.get_full_property(pid_atom, Xatom.CARDINAL)
                if not pid or pid.value[0] != self.app.pid:
                    continue
                name = w.get_full_property(name_atom, utf8)
                found.append((w.id, name.value.decode("utf-8") if name else "",
                              bool(attributes.override_redirect)))
            return found
        finally:
            d.close()

    def x_windows(self, title):
        """X ids of the program's mapped windows with that title."""
        return [i for i, name, popup in self._top_windows() if name == title and not popup]

    def popup_shown(self):
        """Whether a menu or tooltip of the program is up."""
        return any(popup for _, _, popup in self._top_windows())

    def close_window(self, title):
        """What the title bar's close button does: asks the window to close.

        Like a person whose click went unnoticed, it asks again when the
        window is still there a moment later: under a bare X server Qt now
        and then lets the first request of a newly shown window pass."""
        for attempt in range(3):
            ids = self.x_windows(title)
            if not ids:
                return
            if len(ids) != 1:
                raise Failure(f"expected one window {title!r} to close, found {len(ids)}")
            self._send_delete(ids[0])
            try:
                wait_until(lambda: not self.x_windows(title), f"the window {title!r} to close",
                           timeout=5)
                return
            except Failure:
                if attempt == 2:
                    raise

    def _send_delete(self, window_id):
        from Xlib import X, display, protocol

        d = display.Display(self.env["DISPLAY"])
        try:
            window = d.create_resource_object("window", window_id)
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            d.flush()
        finally:
            d.close()

    def add_keys(self, text):
        """Puts every non-ASCII character of text on a key of its own.

        xdotool types a character missing from the keyboard by remapping a
        spare key just for it and back, which races with the program reading
        the key: a character now and then comes out wrong or not at all. With
        a key of its own for each, typing it is like typing a Latin letter.
        Call before the program starts, so that it reads the whole keyboard.
        """
        from Xlib import display

        wanted = sorted({c for c in text if ord(c) > 0x7E})
        if not wanted:
            return
        d = display.Display(self.env["DISPLAY"])
        try:
            first = d.display.info.min_keycode
            count = d.display.info.max_keycode - first + 1
            mapping = d.get_keyboard_mapping(first, count)
            present = {ks for row in mapping for ks in row}
            free = [first + i for i, row in enumerate(mapping) if not any(row)]
            missing = [c for c in wanted if 0x01000000 + ord(c) not in present]
            if len(missing) > len(free):
                raise Failure(f"{len(missing)} characters but only {len(free)} spare keys")
            for keycode, c in zip(free, missing):
                keysym = 0x01000000 + ord(c)
                d.change_keyboard_mapping(keycode, [(keysym, keysym)])
            d.sync()
        finally:
            d.close()

    def screenshot(self, path, window_id=None):
        self.x("import", "-window", str(window_id) if window_id else "root", path)

    def describe(self):
        """What is on the screen, for a failure message."""
        lines = ["X windows:"]
        tree = self.x("xwininfo", "-root", "-tree", check=False)
        lines += ["  " + l.strip() for l in tree.splitlines() if '"' in l and "has no name" not in l]
        lines.append("accessible objects:")
        try:
            app = self.application()
            if app is None:
                lines.append("  (the program is not on the accessibility bus)")
            else:
                self._dump(app, 1, lines)
        except Exception as error:
            lines.append(f"  (could not read: {error!r})")
        return "\n".join(lines)

    def _dump(self, node, depth, lines):
        try:
            e = self.extents(node)
        except Exception:
            e = None
        lines.append("  " * depth + f"[{node.get_role_name()}] {node.get_name()!r} {e}")
        for i in range(node.get_child_count()):
            self._dump(node.get_child_at_index(i), depth + 1, lines)

    # ---- the accessibility side ----

    def application(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.app.pid:
                # Children come and go as windows open and close.
                app.clear_cache()
                return app
        return None

    def extents(self, node):
        r = node.get_extents(self.Atspi.CoordType.SCREEN)
        return (r.x, r.y, r.width, r.height)

    def showing(self, node):
        return node.get_state_set().contains(self.Atspi.StateType.SHOWING)

    def windows(self, title=None):
        app = self.application()
        if app is None:
            return []
        found = []
        for i in range(app.get_child_count()):
            w = app.get_child_at_index(i)
            if w is not None and self.showing(w) and (title is None or w.get_name() == title):
                found.append(w)
        return found

    def find_all(self, root, role=None, name=None):
        """Showing descendants of root with that role name and accessible name."""
        found = []

        def walk(node):
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is None or not self.showing(child):
                    continue
                if (role is None or child.get_role_name() == role) and (
                        name is None or child.get_name() == name):
                    found.append(child)
                walk(child)

        walk(root)
        return found

    def find(self, root, role, name=None):
        found = self.find_all(root, role, name)
        if len(found) != 1:
            raise Failure(f"expected one {role} {name!r} in {root.get_name()!r}, found {len(found)}")
        return found[0]

    def wait_window(self, title, having=None, timeout=DEFAULT_TIMEOUT):
        """Waits for a showing window with that title (and, if given, a
        descendant of role `having`) and returns its accessible object."""

        def ready():
            for w in self.windows(title):
                if having is None or self.find_all(w, having):
                    return w
            if self.app.poll() is not None:
                raise Failure(f"the program ended (exit status {self.app.returncode})")
            return None

        return wait_until(ready, f"the window {title!r}", timeout)

    def wait_gone(self, title, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: not self.windows(title), f"the window {title!r} to close", timeout)

    def text_of(self, node):
        t = node.get_text_iface()
        return t.get_text(0, t.get_character_count()) if t else node.get_name()

    # ---- the person ----

    def click(self, node, button=1):
        x, y, w, h = self.extents(node)
        if w <= 0 or h <= 0:
            raise Failure(f"{node.get_role_name()} {node.get_name()!r} has no place on screen")
        self.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
               "click", str(button))

    def key(self, *keys):
        self.x("xdotool", "key", "--delay", "30", *keys)

    def type(self, text):
        self.x("xdotool", "type", "--delay", "30", text)

    def fill(self, edit, text):
        """Clicks into an edit, selects what it holds and types over it."""
        self.click(edit)
        self.key("ctrl+a")
        if text:
            self.type(text)
        else:
            self.key("BackSpace")


def edits_by_label(desktop, window, labels, roles=("text", "password text")):
    """The edits of a form, each found on the same line as its label."""
    edits = [e for role in roles for e in desktop.find_all(window, role)]
    result = []
    for label_text in labels:
        label = desktop.find(window, "label", label_text)
        lx, ly, lw, lh = desktop.extents(label)
        middle = ly + lh // 2
        beside = [e for e in edits
                  if desktop.extents(e)[1] <= middle < desktop.extents(e)[1] + desktop.extents(e)[3]
                  and desktop.extents(e)[0] >= lx]
        if len(beside) != 1:
            raise Failure(f"expected one edit beside {label_text!r}, found {len(beside)}")
        result.append(beside[0])
    return result
