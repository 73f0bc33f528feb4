"""The private X desktop that the end-to-end scenarios and scripts/screenshots
drive the built program on.

scripts/xvfb-session makes the desktop (Xvfb, a D-Bus session, the
accessibility bus on demand); a Python program started outside one re-runs
itself inside one with run_in_private_session(). Controls are found through
the accessibility interface (AT-SPI) by role and accessible name, and worked
with the real mouse and keyboard through xdotool, as a person would.

Every wait here waits on events: X windows being created, mapped, drawn and
destroyed; accessibility events (windows, states, texts, children); changes in
a watched folder (inotify); a program's exit (pidfd). After each event the
awaited condition is asked again. The time limits only bound a failure.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SESSION_SCRIPT = os.path.join(ROOT, "scripts", "xvfb-session")
DEFAULT_TIMEOUT = float(os.environ.get("LOCKBOX_E2E_TIMEOUT", "60"))


class Failure(AssertionError):
    pass


def in_private_session():
    display = os.environ.get("DISPLAY")
    return bool(display) and os.environ.get("LOCKBOX_XVFB_SESSION") == display


def run_in_private_session():
    """Re-runs this Python program under scripts/xvfb-session, unless it runs
    in a private desktop already: the harness never drives a person's
    desktop."""
    if in_private_session():
        return
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(SESSION_SCRIPT, [SESSION_SCRIPT, "--", sys.executable, *sys.argv])


def initial_password_of(program):
    """LOCKBOX_INITIAL_PASSWORD of the build that made program, from the
    CMake cache of that build folder."""
    folder = os.path.dirname(os.path.abspath(program))
    while True:
        cache = os.path.join(folder, "CMakeCache.txt")
        if os.path.isfile(cache):
            with open(cache, encoding="utf-8") as f:
                for line in f:
                    if line.startswith("LOCKBOX_INITIAL_PASSWORD:"):
                        return line.split("=", 1)[1].strip()
            raise Failure(f"{cache} has no LOCKBOX_INITIAL_PASSWORD")
        parent = os.path.dirname(folder)
        if parent == folder:
            raise Failure(f"no CMake build folder holds {program}")
        folder = parent


# ---- inotify, which Python's library lacks ----

_IN_MODIFY, _IN_ATTRIB, _IN_CLOSE_WRITE = 0x2, 0x4, 0x8
_IN_MOVED_TO, _IN_CREATE, _IN_DELETE = 0x80, 0x100, 0x200
_IN_ANY_CHANGE = _IN_MODIFY | _IN_ATTRIB | _IN_CLOSE_WRITE | _IN_MOVED_TO | _IN_CREATE | _IN_DELETE


class _FolderWatch:
    """Wakes the waiter when a file in a watched folder changes."""

    def __init__(self):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self._watched = set()

    def watch(self, folder):
        if folder in self._watched or not os.path.isdir(folder):
            return
        if self._libc.inotify_add_watch(self.fd, os.fsencode(folder), _IN_ANY_CHANGE) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
        self._watched.add(folder)

    def drain(self):
        try:
            while os.read(self.fd, 65536):
                pass
        except BlockingIOError:
            pass

    def close(self):
        os.close(self.fd)


class Program:
    """One run of the program, with its output kept in a file."""

    def __init__(self, popen, log):
        self.popen = popen
        self.pid = popen.pid
        self.log = log
        self.pidfd = os.pidfd_open(self.pid)

    def running(self):
        return self.popen.poll() is None

    def output(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()


class Window:
    """A top-level window: its accessible object and its X window."""

    def __init__(self, accessible, xid, title):
        self.accessible = accessible
        self.xid = xid
        self.title = title


class Desktop:
    """The private desktop: programs on it, and a person's hands on them."""

    def __init__(self):
        if not in_private_session():
            raise Failure("not on a private desktop: run under scripts/xvfb-session")
        self.tmp = tempfile.mkdtemp(prefix="lockbox-e2e-")
        self.programs = []
        self._sources = []
        # libatspi reads the bus address when it first connects.
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        from Xlib import X, display
        from Xlib.ext import damage

        self.Atspi, self.GLib, self.X = Atspi, GLib, X
        self._context = GLib.MainContext.default()
        # Two X connections: one for questions, one that only listens, so
        # that an event never waits unseen in a reply's buffer.
        self._xq = display.Display()
        self._xw = display.Display()
        root = self._xw.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        # Damage on the root window reports drawing in any window on it.
        self._xw.damage_query_version()
        root.damage_create(damage.DamageReportRawRectangles)
        self._damage_event = self._xw.extension_event.DamageNotify
        self._xw.sync()
        # Of the top-level windows: where they are, which are mapped, and
        # which of those have been drawn on since they were mapped.
        self._places = {}
        self._mapped = set()
        self._drawn = set()
        self._watch(self._xw.fileno(), self._on_x)
        self._folders = _FolderWatch()
        self._watch(self._folders.fd, lambda: self._folders.drain() or True)
        # Popup menus are no children of their application's accessible
        # object; they are known from the event that shows them.
        self._popups = []
        # Nor is the editor an item view opens in place: it is known from
        # the event that gives it the focus.
        self.focused = None
        self._listener = Atspi.EventListener.new(self._on_accessible_event)
        for kind in ("object:", "window:"):
            self._listener.register(kind)

    def _watch(self, fd, callback):
        GLib = self.GLib
        self._sources.append(GLib.unix_fd_add_full(
            GLib.PRIORITY_DEFAULT, fd,
            GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR,
            lambda *_: callback()))

    def _on_x(self):
        X = self.X
        while self._xw.pending_events():
            event = self._xw.next_event()
            if event.type in (X.CreateNotify, X.ConfigureNotify):
                self._places[event.window.id] = (event.x, event.y, event.width, event.height)
            elif event.type == X.MapNotify:
                self._mapped.add(event.window.id)
                self._drawn.discard(event.window.id)
            elif event.type in (X.UnmapNotify, X.DestroyNotify):
                self._mapped.discard(event.window.id)
                self._drawn.discard(event.window.id)
            elif event.type == self._damage_event:
                # A newly mapped window lies above the others, so drawing
                # within its place is drawing on it.
                a = event.area
                for xid in self._mapped - self._drawn:
                    x, y, w, h = self._places.get(xid, (0, 0, 0, 0))
                    if a.x < x + w and x < a.x + a.width and a.y < y + h and y < a.y + a.height:
                        self._drawn.add(xid)
        return True

    def _on_accessible_event(self, event, *_):
        if event.type == "object:state-changed:focused" and event.detail1:
            self.focused = event.source
        elif event.type == "object:state-changed:showing" and event.detail1:
            try:
                if event.source.get_role_name() == "popup menu":
                    self._popups.append(event.source)
                    del self._popups[:-16]
            except Exception:  # gone already
                pass

    # ---- waiting ----

    def wait_until(self, condition, what, timeout=None, poll=None):
        """Asks condition() at once and after every event until it returns
        something true, and returns that; fails after timeout seconds.

        A condition that no event tells of (the state of another program,
        asked through its own tool) is asked again every `poll` seconds."""
        timeout = DEFAULT_TIMEOUT if timeout is None else timeout
        expired = []
        timer = self.GLib.timeout_add(max(1, int(timeout * 1000)),
                                      lambda: expired.append(True) or False)
        ticker = self.GLib.timeout_add(max(1, int(poll * 1000)), lambda: True) if poll else None
        last_error = None
        try:
            while True:
                try:
                    value = condition()
                    if value:
                        return value
                except Failure:
                    raise
                except Exception as error:  # the tree may change under our feet
                    last_error = error
                if expired:
                    detail = f" (last error: {last_error!r})" if last_error else ""
                    raise Failure(f"timed out after {timeout:g} s waiting for {what}{detail}")
                self._context.iteration(True)
        finally:
            if not expired:
                self.GLib.source_remove(timer)
            if ticker is not None:
                self.GLib.source_remove(ticker)

    def watch_folder(self, folder):
        """Wakes waits on changes in folder (which must exist)."""
        self._folders.watch(folder)

    # ---- programs ----

    def start(self, program, data_home, extra_env=None):
        """Starts the program with XDG_DATA_HOME=data_home (and its own
        records, XDG_STATE_HOME, beside it unless extra_env names them)."""
        env = dict(os.environ)
        env.update(XDG_DATA_HOME=data_home, XDG_STATE_HOME=os.path.join(data_home, "state"),
                   QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        env.update(extra_env or {})
        log = os.path.join(self.tmp, f"lockbox-{len(self.programs) + 1}.log")
        with open(log, "wb") as out:
            popen = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=out)
        run = Program(popen, log)
        self.programs.append(run)
        # Its exit wakes the waits; the source ends with it.
        self._sources.append(self.GLib.unix_fd_add_full(
            self.GLib.PRIORITY_DEFAULT, run.pidfd, self.GLib.IOCondition.IN, lambda *_: False))
        return run

    def wait_for_exit(self, program, timeout=None):
        self.wait_until(lambda: not program.running(), f"program {program.pid} to end", timeout)
        return program.popen.returncode

    def kill(self, program):
        """Ends the program at once, as a crash would."""
        program.popen.send_signal(signal.SIGKILL)
        self.wait_for_exit(program)

    def close(self):
        for run in self.programs:
            if run.running():
                run.popen.terminate()
        for run in self.programs:
            try:
                self.wait_for_exit(run, timeout=10)
            except Failure:
                run.popen.kill()
                run.popen.wait()
            os.close(run.pidfd)
        for source in self._sources:
            if self._context.find_source_by_id(source):
                self.GLib.source_remove(source)
        self._listener.deregister("object:")
        self._listener.deregister("window:")
        self._folders.close()
        self._xq.close()
        self._xw.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- the X side ----

    def x(self, *args, check=True):
        """Runs an X tool (xdotool, xwininfo, import) on this display."""
        result = subprocess.run(list(args), capture_output=True, text=True,
                                timeout=DEFAULT_TIMEOUT)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def _x_windows(self, program):
        """(X id, title, geometry, override-redirect) of the program's
        mapped top-level windows."""
        from Xlib import Xatom

        d, X = self._xq, self.X
        name_atom = d.intern_atom("_NET_WM_NAME")
        utf8 = d.intern_atom("UTF8_STRING")
        pid_atom = d.intern_atom("_NET_WM_PID")
        found = []
        for w in d.screen().root.query_tree().children:
            attributes = w.get_attributes()
            if attributes.map_state != X.IsViewable:
                continue
            pid = w.get_full_property(pid_atom, Xatom.CARDINAL)
            if not pid or pid.value[0] != program.pid:
                continue
            name = w.get_full_property(name_atom, utf8)
            g = w.get_geometry()
            found.append((w.id, name.value.decode("utf-8") if name else "",
                          (g.x, g.y, g.width, g.height), bool(attributes.override_redirect)))
        return found

    def popup_shown(self, program):
        """Whether a menu or tooltip of the program is up."""
        return any(popup for *_, popup in self._x_windows(program))

    def drawn(self, window):
        """Whether the window has been drawn on since it was last mapped."""
        return window.xid in self._drawn

    def close_window(self, window):
        """What the title bar's close button does: one WM_DELETE_WINDOW.

        The request is followed by a round trip before this connection goes
        on: the X server drops requests still unread on a connection that
        its client closes, so a request sent just before closing is lost
        now and then."""
        from Xlib import X, protocol

        d = self._xq
        target = d.create_resource_object("window", window.xid)
        event = protocol.event.ClientMessage(
            window=target, client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        target.send_event(event, event_mask=X.NoEventMask)
        d.sync()

    def add_keys(self, text):
        """Puts every non-ASCII character of text on a key of its own.

        xdotool types a character missing from the keyboard by remapping a
        spare key just for it and back, which races with the program reading
        the key: a character now and then comes out wrong or not at all. With
        a key of its own for each, typing it is like typing a Latin letter.
        Call before the program starts, so that it reads the whole keyboard.
        """
        wanted = sorted({c for c in text if ord(c) > 0x7E})
        if not wanted:
            return
        d = self._xq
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

    def screenshot(self, path, window=None):
        """Saves the screen, or one window once it has been drawn since it
        was last mapped."""
        if window is not None:
            self.wait_until(lambda: self.drawn(window), f"the window {window.title!r} to be drawn")
        self.x("import", "-window", str(window.xid) if window else "root", path)

    def report_failure(self, shot, label="program"):
        """Tells, on stderr, what a failed scenario left: the exception being
        handled, the windows' controls, a screenshot saved at `shot`, and
        each started program's output."""
        traceback.print_exc()
        print(self.describe(), file=sys.stderr)
        try:
            self.screenshot(shot)
            print(f"screenshot: {shot}", file=sys.stderr)
        except Exception as error:
            print(f"no screenshot: {error}", file=sys.stderr)
        for run in self.programs:
            print(f"output of {label} {run.pid}:\n{run.output()}", file=sys.stderr)

    def describe(self):
        """What is on the screen, for a failure message."""
        lines = ["X windows:"]
        tree = self.x("xwininfo", "-root", "-tree", check=False)
        lines += ["  " + l.strip() for l in tree.splitlines() if '"' in l and "has no name" not in l]
        for run in self.programs:
            lines.append(f"accessible objects of program {run.pid}"
                         f" ({'running' if run.running() else 'ended'}):")
            try:
                app = self.application(run)
                if app is None:
                    lines.append("  (not on the accessibility bus)")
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

    def application(self, program):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == program.pid:
                # Children come and go as windows open and close.
                app.clear_cache()
                return app
        return None

    def extents(self, node):
        r = node.get_extents(self.Atspi.CoordType.SCREEN)
        return (r.x, r.y, r.width, r.height)

    def showing(self, node):
        return node.get_state_set().contains(self.Atspi.StateType.SHOWING)

    def find_all(self, root, role=None, name=None):
        """Showing descendants of root with that role (a role name or a
        tuple of them) and accessible name."""
        roles = (role,) if isinstance(role, str) else role
        found = []

        def walk(node):
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is None or not self.showing(child):
                    continue
                if (roles is None or child.get_role_name() in roles) and (
                        name is None or child.get_name() == name):
                    found.append(child)
                walk(child)

        walk(root.accessible if isinstance(root, Window) else root)
        return found

    def find(self, root, role=None, name=None):
        found = self.find_all(root, role, name)
        if len(found) != 1:
            where = root.title if isinstance(root, Window) else root.get_name()
            raise Failure(f"expected one {role or 'control'} {name!r} in {where!r},"
                          f" found {len(found)}")
        return found[0]

    def windows(self, program, title=None, having=None):
        """The program's showing top-level windows with that title, holding a
        showing control with the accessible name `having`, each matched to
        its mapped X window."""
        app = self.application(program)
        if app is None:
            return []
        mapped = [(xid, name, geometry) for xid, name, geometry, popup in
                  self._x_windows(program) if not popup]
        found = []
        for i in range(app.get_child_count()):
            w = app.get_child_at_index(i)
            if w is None or not self.showing(w) or (title is not None and w.get_name() != title):
                continue
            if having is not None and not self.find_all(w, name=having):
                continue
            # Windows may share a title (the login and the main window), so
            # the X window is the one in the same place.
            place = self.extents(w)
            xids = [xid for xid, name, geometry in mapped
                    if name == w.get_name() and geometry == place]
            if len(xids) == 1:
                found.append(Window(w, xids[0], w.get_name()))
        return found

    def wait_window(self, program, title, having=None, timeout=None):
        """Waits until the program shows one such window (see windows()),
        mapped and drawn, and returns it."""

        def ready():
            if not program.running():
                raise Failure(f"the program ended (exit status {program.popen.returncode})")
            found = self.windows(program, title, having)
            return found[0] if len(found) == 1 and self.drawn(found[0]) else None

        label = f"the window {title!r}" + (f" with {having!r}" if having else "")
        return self.wait_until(ready, label, timeout)

    def wait_gone(self, program, title, having=None, timeout=None):
        self.wait_until(lambda: not self.windows(program, title, having),
                        f"the window {title!r} to close", timeout)

    def wait_popup(self, program, timeout=None):
        """Waits for the program's popup menu and returns its accessible."""

        def shown():
            if not self.popup_shown(program):
                return None
            for menu in reversed(self._popups):
                try:
                    if menu.get_process_id() == program.pid and self.showing(menu):
                        return menu
                except Exception:  # a menu since closed
                    continue
            return None

        return self.wait_until(shown, "the popup menu", timeout)

    def open_popup(self, program, node, tries=3):
        """Right-clicks node and returns the popup menu that opens. A click
        sent with the pointer's move to the control now and then opens none
        on the virtual display (the control does not see that press); the
        click is then sent again, a person's second try."""
        for attempt in range(tries):
            self.click(node, button=3)
            try:
                return self.wait_popup(program, timeout=5 if attempt + 1 < tries else None)
            except Failure:
                if attempt + 1 == tries:
                    raise
        raise Failure("no popup menu")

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

    def click_into(self, edit):
        """Clicks an edit and waits until it has the keyboard focus."""
        self.click(edit)
        self.wait_until(lambda: edit.get_state_set().contains(self.Atspi.StateType.FOCUSED),
                        f"{edit.get_name()!r} to have the focus")

    def key(self, *keys):
        self.x("xdotool", "key", *keys)

    def type(self, text):
        self.x("xdotool", "type", text)

    def fill(self, edit, text):
        """Clicks into an edit, selects what it holds and types over it, then
        waits until the edit holds as many characters as were typed: keys
        that went to another window fail here, not at a later box."""
        self.click_into(edit)
        self.key("ctrl+a")
        if text:
            self.type(text)
        else:
            self.key("BackSpace")
        held = edit.get_text_iface()
        if held is not None:
            self.wait_until(lambda: held.get_character_count() == len(text),
                            f"{edit.get_name()!r} to hold the {len(text)} characters typed")
