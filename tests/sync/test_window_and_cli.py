#!/usr/bin/python3
"""Two computers with the real programs: on device A the window program
`lockbox` on a private X desktop, used with the mouse and the keyboard; on
device B `lockbox-cli`; each on its own data folder, the two folders kept
together by two Syncthing devices on the loopback address (syncpair.py).

    test_window_and_cli.py LOCKBOX LOCKBOX_CLI OUT SCENARIO

LOCKBOX_CLI is the test build that seals quickly (lockbox_cli_quick); OUT a
folder for screenshots. Each scenario runs on a notebook in the clear
(`legacy`) and on a sealed one (`sealed`, sealed before the window starts):

  entry_from_b_shows_in_window_{legacy,sealed}
      an entry imported on B is shown in A's window within a few seconds of
      the notebook landing on A; no conflict copy.
  delete_in_window_reaches_b_{legacy,sealed}
      an entry deleted in A's window (the Delete key in the list) is in A's
      file at once and gone from `lockbox-cli ls` on B once in sync.
  conflict_copy_merged_in_window_{legacy,sealed}
      with the devices apart, A deletes an entry and adds one in the window,
      B imports one; together again, Syncthing leaves a conflict copy and
      A's window offers to merge it; merged with 是, both devices list every
      entry added on either side once and the deleted one stays deleted.
      Syncthing keeps the notebook written last: B imports after A's
      changes, so A's window re-reads B's notebook and A's own changes come
      back from the copy.
  conflict_copy_from_b_merged_in_window_{legacy,sealed}
      the same with B's import first: A's notebook is kept and B's comes to
      A as the conflict copy.

The scenarios below start from a notebook of Alpha and Bravo. In each, A's
notebook is the one written last (the other side's is dated back), so
Syncthing keeps A's and the other side's comes to A as the conflict copy,
which A's window merges from its offer. The state a copy came from is not
always the one A's window read at its login:

  two_conflict_copies_merged_in_window_{legacy,sealed}
      three devices, C sharing the folder with A as B does: apart, A adds
      Mine in the window, B imports Xray and C imports Yankee, each from
      Alpha and Bravo. Together again, A's folder holds both conflict copies
      at once (A's entry dialog, still open, holds off the offer until
      then); merged one after the other, every device lists Alpha, Bravo,
      Mine, Xray and Yankee: the first merge is no state the second copy
      came from.
  lock_between_merged_in_window_{legacy,sealed}
      apart, B imports Xray; A adds Mine in the window, the notebook locks
      (the desktop's screen saver) and A logs in again; then B's copy,
      made before Mine, arrives: merged, both list Alpha, Bravo, Mine and
      Xray. The login after the lock is no state B's copy came from.
  undo_between_merged_in_window_{legacy,sealed}
      A deletes Bravo in the window and the delete reaches B; apart, B
      imports Xray and A takes the delete back (Ctrl+Z); B's copy, made
      after the delete, arrives: merged, both list Alpha, Bravo and Xray.
      B's copy came from the notebook without Bravo, not from the one A's
      window read at its login.

Outside a private desktop the script runs itself under scripts/xvfb-session.
Exits 77 (skipped) when syncthing is not installed.
"""
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import syncpair  # noqa: E402
from desktop import Desktop, Failure, run_in_private_session  # noqa: E402
from lockbox_e2e import LIST, TITLE, Session  # noqa: E402
from notebook_cli import FILE, PASSWORD, Cli, data_environment, write_config  # noqa: E402

# The notebook both computers start from, made on A by lockbox-cli.
FIRST = ["Alpha", "Beta", "Gamma"]
FROM_A = ("FromA", "https://froma.example/", "user-FromA", "pw-FromA", "")
# How long after the notebook lands on A its window may take to show it:
# it re-reads within about a second.
SHOWN_WITHIN = 5
OFFER = "数据文件夹里有同步软件留下的冲突副本"
MERGED = "冲突副本已合并进密码箱："
CAUGHT_UP = "密码箱文件已被其他程序或另一台电脑修改，已合并"
# The notebook the scenarios of a copy from another state start from, and
# what each side adds.
FROM_ALPHA = ["Alpha", "Bravo"]
MINE = ("Mine", "https://mine.example/", "user-Mine", "pw-Mine", "")


class Computers:
    """The two data folders, the Syncthing pair, lockbox-cli for B and the
    window program for A."""

    def __init__(self, desktop, lockbox, cli_program, form, out, first=FIRST, third=False):
        self.d = desktop
        self.form = form
        self.out = out
        self.file = FILE[form]
        self.first = list(first)
        self.work = tempfile.mkdtemp(prefix="lockbox-2pc-")
        # With `third`, a third computer C: lockbox-cli on a third folder.
        self.sides = "abc" if third else "ab"
        self.folder = {side: os.path.join(self.work, side, "Lockbox") for side in self.sides}
        scratch = os.path.join(self.work, "scratch")
        os.makedirs(scratch)
        self.cli = Cli(cli_program, scratch)
        self.lockbox = lockbox
        self.pair = None
        self.session = None
        self.main = None

    def set_up(self):
        """The notebook made on A (sealed when so), both devices started and
        in sync, then the window program started on A and logged in."""
        write_config(self.folder["a"])
        self.cli.import_entries(self.folder["a"], *self.first)
        if self.form == "sealed":
            self.cli.seal(self.folder["a"])
        self.pair = syncpair.SyncPair(self.folder["a"], self.folder["b"], self.work,
                                      folder_c=self.folder.get("c"))
        self.pair.start()
        files = self.pair.wait_in_sync()
        names = {n for n in files if ".sync-conflict-" not in n and ".lineage-" not in n}
        if names != {self.file, "config.ini"}:
            raise Failure("the other devices should have got the notebook in its form only: "
                          f"{sorted(files)}")

        s = Session(self.d, self.lockbox, initial_password="")
        # XDG_DATA_HOME names an empty folder: only LOCKBOX_DATA_DIR leads
        # the program to the notebook.
        s.run = self.d.start(self.lockbox, s.home, data_environment(self.folder["a"]))
        self.session = s
        self.d.watch_folder(self.folder["a"])
        self.main = s.log_in(PASSWORD.decode())
        s.wait_rows(self.main, self.first, "the notebook's rows in A's window")

    def close(self):
        if self.pair is not None:
            self.pair.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    # ---- what each side holds ----

    def shown(self):
        """The websites A's window lists."""
        return [r[0] for r in self.session.rows(self.main)]

    def in_a_file(self):
        """The websites of A's notebook file (the window program holds A's
        folder, so a copy of it is listed)."""
        return self.cli.websites_of_copy(self.folder["a"], self.file, self.form)

    def wait_a_file(self, condition, what):
        """Waits, on changes in A's folder, until condition(websites of A's
        file) holds; returns those websites."""
        def holds():
            try:
                websites = self.in_a_file()
            except (OSError, AssertionError):  # replaced while copied
                return None
            return websites if condition(websites) else None
        return self.d.wait_until(holds, what)

    # ---- a person at A ----

    def delete_in_window(self, website):
        s = self.session
        row = self.shown().index(website)
        s.d.click(s.cell(self.main, row))
        s.d.key("Delete")
        self.d.wait_until(lambda: website not in self.shown(), f"{website} gone from the list")

    def add_in_window(self, fields, keep_open=False):
        """Adds the entry through 添加 and closes the dialog, or with
        `keep_open` leaves it open and returns it."""
        s = self.session
        s.menu(self.main, "添加")
        dialog = s.d.wait_window(s.run, "添加记录")
        s.fill_entry(dialog, fields)
        s.d.click(s.d.find(dialog, "push button", "添加"))
        self.d.wait_until(lambda: fields[0] in self.shown(), f"the row of {fields[0]}")
        if keep_open:
            return dialog
        # An open entry dialog holds off re-reads and offers: close it.
        self.close_dialog(dialog)
        return None

    def close_dialog(self, dialog):
        self.d.close_window(dialog)
        self.d.wait_gone(self.session.run, "添加记录")

    def undo_in_window(self, expected):
        """Ctrl+Z in the list, which has the focus: the last change taken
        back until the window lists `expected`."""
        self.d.key("ctrl+z")
        self.d.wait_until(lambda: self.shown() == expected, f"A's window to list {expected}")

    def lock_and_log_in(self):
        """The desktop's screen saver starts: the notebook locks, its main
        window hides and the login window shows. The password typed again
        opens it (a sealed one is read anew)."""
        s = self.session
        self.d.x("dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                 "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true")
        self.d.wait_until(lambda: not self.d.windows(s.run, TITLE, having=LIST),
                          "the main window to be hidden by the lock")
        self.main = s.log_in(PASSWORD.decode())

    def merge_offered(self, copies):
        """Answers A's window: 是 to each offer to merge conflict copies, and
        OK to each box telling a merge, until one box per copy has told its
        merge. Returns what those boxes said."""
        told, seen = [], set()

        def next_box():
            for starts in (OFFER, MERGED):
                w = self.box(starts)
                if w is not None and w.xid not in seen and self.d.drawn(w):
                    return starts, w
            return None

        while len(told) < len(copies):
            starts, w = self.d.wait_until(
                next_box, f"A's window to offer the copies or tell merge {len(told) + 1}")
            seen.add(w.xid)
            if starts == OFFER:
                # 否 is the default button: 是 is clicked.
                self.d.click(self.d.find(w, "push button", "是"))
            else:
                told.append(" / ".join(self.d.text_of(label)
                                       for label in self.d.find_all(w, "label")))
                print(f"told: {told[-1]}", flush=True)
                self.d.click(self.d.find(w, "push button"))
        self.d.wait_until(lambda: not self.box(MERGED) and not self.box(OFFER),
                          "the boxes to close")
        return told

    def copy_lists(self, copies):
        """The websites of each conflict copy in A's folder, in order."""
        return [self.cli.websites_of_copy(self.folder["a"], n, self.form) for n in copies]

    def lists(self, side):
        """The websites the notebook of `side` holds (A's read from its file)."""
        return self.in_a_file() if side == "a" else self.cli.websites(self.folder[side])

    def box(self, starts):
        """A's showing box titled 提示 with a label starting `starts`."""
        for w in self.d.windows(self.session.run, "提示"):
            if any(self.d.text_of(label).startswith(starts)
                   for label in self.d.find_all(w, "label")):
                return w
        return None


# ---- scenarios ----

def entry_from_b_shows_in_window(c):
    c.cli.import_entries(c.folder["b"], "FromB")
    # lockbox-cli's exit 0 means the entry is in B's file.
    expected = FIRST + ["FromB"]
    if c.cli.websites(c.folder["b"]) != expected:
        raise Failure(f"B lists {c.cli.websites(c.folder['b'])} after its import")
    c.pair.wait_landed(c.file, on="a")
    landed = time.monotonic()
    c.d.wait_until(lambda: c.shown() == expected, f"A's window to list {expected}",
                   timeout=SHOWN_WITHIN)
    print(f"shown in A's window {time.monotonic() - landed:.2f} s after the notebook landed",
          flush=True)
    files = c.pair.wait_in_sync()
    if c.in_a_file() != expected:
        raise Failure(f"A's file lists {c.in_a_file()}")
    if c.pair.conflicts("a") or c.pair.conflicts("b"):
        raise Failure(f"one writer should leave no conflict copy: {sorted(files)}")
    if c.form == "sealed" and any(n.endswith(".qxe") for n in files):
        raise Failure(f"a sealed notebook reached a device in the clear: {sorted(files)}")


def delete_in_window_reaches_b(c):
    c.delete_in_window("Beta")
    left = ["Alpha", "Gamma"]
    c.wait_a_file(lambda w: w == left, f"A's file to hold {left}")
    c.pair.wait_in_sync()
    if c.cli.websites(c.folder["b"]) != left:
        raise Failure(f"B lists {c.cli.websites(c.folder['b'])}, expected {left}")
    if c.pair.conflicts("a") or c.pair.conflicts("b"):
        raise Failure("one writer should leave no conflict copy")
    if c.shown() != left:
        raise Failure(f"A's window lists {c.shown()}")


def conflict_copy_merged_in_window(c, b_first=False):
    """Syncthing keeps the notebook changed last (here B's) and makes the
    other side's (A's) the conflict copy: A's window re-reads B's notebook
    and merges its own changes back from the copy. With b_first, A's
    notebook is kept and B's copy reaches A."""
    c.pair.disconnect()
    on_b = FIRST + ["FromB"]

    def import_on_b():
        c.cli.import_entries(c.folder["b"], "FromB")
        # lockbox-cli's exit 0 means the entry is in B's file.
        if c.cli.websites(c.folder["b"]) != on_b:
            raise Failure(f"B lists {c.cli.websites(c.folder['b'])} after its import")

    # The two writes apart by more than a second, so that which one
    # Syncthing keeps is known.
    if b_first:
        import_on_b()
        time.sleep(1.1)
    c.delete_in_window("Beta")
    c.add_in_window(FROM_A)
    on_a = ["Alpha", "Gamma", "FromA"]
    # What the window showed done is in A's file.
    c.wait_a_file(lambda w: w == on_a, f"A's file to hold {on_a}")
    if not b_first:
        time.sleep(1.1)
        import_on_b()
    c.pair.reconnect()

    copies = c.pair.wait_conflict("a")
    print(f"conflict copies on A: {copies}", flush=True)
    in_copy = c.cli.websites_of_copy(c.folder["a"], copies[0], c.form)
    if len(copies) != 1 or in_copy != (on_b if b_first else on_a):
        raise Failure(f"the conflict copy should hold {'B' if b_first else 'A'}'s notebook: "
                      f"{copies} lists {in_copy}")
    # When B's notebook was kept (B wrote last), it replaced A's file: A's
    # window merges it with A's entries at once, three-way against the state
    # both parted from (B's lineage file names it), and says so; A's own
    # version, now the conflict copy, is offered after that and adds nothing.
    first = c.d.wait_until(lambda: c.box(OFFER) or c.box(CAUGHT_UP),
                           "A's window to merge B's notebook or offer the conflict copy")
    if c.box(CAUGHT_UP):
        print("told: " + " / ".join(c.d.text_of(label) for label in c.d.find_all(first, "label")),
              flush=True)
        c.d.click(c.d.find(first, "push button"))
    offer = c.d.wait_until(lambda: c.box(OFFER), "A's window to offer the conflict copy")
    shot = os.path.join(c.out, f"conflict-copy{'-b-first' if b_first else ''}-{c.form}.png")
    c.d.wait_until(lambda: c.d.drawn(offer), "the question box to be drawn")
    # The main window with the box over it, wherever the box was put.
    places = [c.d.extents(c.main.accessible), c.d.extents(offer.accessible)]
    left, top = min(p[0] for p in places), min(p[1] for p in places)
    right, bottom = max(p[0] + p[2] for p in places), max(p[1] + p[3] for p in places)
    c.d.x("import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
          "+repage", shot)
    print(f"screenshot: {shot}", flush=True)
    # 否 is the default button: 是 is clicked.
    c.d.click(c.d.find(offer, "push button", "是"))
    told = c.d.wait_until(lambda: c.box(MERGED), "the box saying the copy was merged")
    print("told: " + " / ".join(c.d.text_of(label) for label in c.d.find_all(told, "label")),
          flush=True)
    c.d.click(c.d.find(told, "push button"))
    c.d.wait_until(lambda: not c.box(MERGED), "the box to close")

    merged = ["Alpha", "FromA", "FromB", "Gamma"]
    c.wait_a_file(lambda w: sorted(w) == merged, f"A's file to hold {merged}")
    c.d.wait_until(lambda: sorted(c.shown()) == merged, f"A's window to list {merged}")
    files = c.pair.wait_in_sync()
    for side in "ab":
        websites = (c.in_a_file() if side == "a" else c.cli.websites(c.folder["b"]))
        if sorted(websites) != merged:
            raise Failure(f"{side.upper()} lists {websites}: expected each of {merged} once, "
                          "without Beta, deleted on A")
    if c.pair.conflicts("a") or c.pair.conflicts("b"):
        raise Failure(f"a conflict copy is left after the merge: {sorted(files)}")
    aside = [n for n in os.listdir(c.folder["a"]) if n.endswith(".merged")]
    if len(aside) != 1 or aside[0] != copies[0] + ".merged":
        raise Failure(f"the merged copy should be renamed {copies[0]}.merged: "
                      f"{sorted(os.listdir(c.folder['a']))}")
    if c.form == "sealed" and any(n.endswith(".qxe") for n in files):
        raise Failure(f"a sealed notebook reached a device in the clear: {sorted(files)}")


def conflict_copy_from_b_merged_in_window(c):
    conflict_copy_merged_in_window(c, b_first=True)


def import_apart(c, side, website):
    """lockbox-cli on `side` imports `website` while apart; its notebook is
    then dated back, so that A's, written in the window, is the one
    Syncthing keeps and this side's becomes the conflict copy."""
    before = c.cli.websites(c.folder[side])
    c.cli.import_entries(c.folder[side], website)
    # lockbox-cli's exit 0 means the entry is in the side's file.
    if c.cli.websites(c.folder[side]) != before + [website]:
        raise Failure(f"{side.upper()} lists {c.cli.websites(c.folder[side])} after importing "
                      f"{website}")
    c.pair.backdate(side, c.file)


def merged_copies_lose_nothing(c, copies, expected):
    """After the window merged every one of `copies`: A's file (written
    before the box told the merge) holds each of `expected` once, and so do
    A's window and, once in sync, every other device; no copy is left, each
    is renamed ….merged on A."""
    expected = sorted(expected)
    on_a = c.in_a_file()
    if sorted(on_a) != expected:
        lost = [w for w in expected if w not in on_a]
        raise Failure(f"A's file lists {on_a} after the merge of {len(copies)} conflict "
                      f"cop{'ies' if len(copies) > 1 else 'y'}: expected each of {expected} "
                      f"once; deleted by the merge: {lost}")
    c.d.wait_until(lambda: sorted(c.shown()) == expected, f"A's window to list {expected}")
    files = c.pair.wait_in_sync()
    for side in c.sides:
        websites = c.lists(side)
        if sorted(websites) != expected:
            raise Failure(f"{side.upper()} lists {websites}: expected each of {expected} once")
        if c.pair.conflicts(side):
            raise Failure(f"a conflict copy is left on {side.upper()} after the merge: "
                          f"{sorted(c.pair.files(side))}")
    aside = sorted(n for n in os.listdir(c.folder["a"]) if n.endswith(".merged"))
    if aside != sorted(n + ".merged" for n in copies):
        raise Failure(f"each merged copy should be renamed ….merged: "
                      f"{sorted(os.listdir(c.folder['a']))}")
    if c.form == "sealed" and any(n.endswith(".qxe") for n in files):
        raise Failure(f"a sealed notebook reached a device in the clear: {sorted(files)}")


def two_conflict_copies_merged_in_window(c):
    """Two copies from the same state (Alpha, Bravo), in A's folder at
    once: each merged against that state, nothing A added since is lost."""
    c.pair.disconnect()
    dialog = c.add_in_window(MINE, keep_open=True)
    on_a = FROM_ALPHA + ["Mine"]
    c.wait_a_file(lambda w: w == on_a, f"A's file to hold {on_a}")
    import_apart(c, "b", "Xray")
    import_apart(c, "c", "Yankee")
    # C first, then B: copies made in the same second would share a name.
    c.pair.reconnect("c")
    first = c.pair.wait_conflicts("a", 1)
    c.pair.wait_past_conflict(first[0])
    c.pair.reconnect("b")

    # The open entry dialog holds off the window's offer until both are in.
    copies = c.pair.wait_conflicts("a", 2)
    print(f"conflict copies on A: {copies}", flush=True)
    in_copies = sorted(c.copy_lists(copies))
    if in_copies != [FROM_ALPHA + ["Xray"], FROM_ALPHA + ["Yankee"]]:
        raise Failure(f"the copies should hold B's and C's notebooks: {copies} list {in_copies}")
    if c.in_a_file() != on_a:
        raise Failure(f"A's notebook should be the one kept: its file lists {c.in_a_file()}")
    if c.box(OFFER) or c.box(MERGED):
        raise Failure("A's window offered a copy while its entry dialog was open")
    c.close_dialog(dialog)
    c.merge_offered(copies)
    merged_copies_lose_nothing(c, copies, FROM_ALPHA + ["Mine", "Xray", "Yankee"])


def lock_between_merged_in_window(c):
    """B's copy from before Mine arrives after A's window locked and was
    logged in again: merged, Mine stays."""
    c.pair.disconnect()
    import_apart(c, "b", "Xray")
    c.add_in_window(MINE)
    on_a = FROM_ALPHA + ["Mine"]
    c.wait_a_file(lambda w: w == on_a, f"A's file to hold {on_a}")
    c.lock_and_log_in()
    c.session.wait_rows(c.main, on_a, "A's window after the login")
    c.pair.reconnect()

    copies = c.pair.wait_conflict("a")
    print(f"conflict copies on A: {copies}", flush=True)
    in_copies = c.copy_lists(copies)
    if in_copies != [FROM_ALPHA + ["Xray"]]:
        raise Failure(f"the conflict copy should hold B's notebook: {copies} list {in_copies}")
    c.merge_offered(copies)
    merged_copies_lose_nothing(c, copies, on_a + ["Xray"])


def undo_between_merged_in_window(c):
    """A's delete reached B, then A took it back while B added: B's copy,
    from the notebook without Bravo, merged; Bravo stays."""
    c.delete_in_window("Bravo")
    c.wait_a_file(lambda w: w == ["Alpha"], "A's file to hold the delete")
    c.pair.wait_in_sync()
    if c.cli.websites(c.folder["b"]) != ["Alpha"]:
        raise Failure(f"B lists {c.cli.websites(c.folder['b'])} once the delete is in sync")
    c.pair.disconnect()
    import_apart(c, "b", "Xray")
    c.undo_in_window(FROM_ALPHA)
    c.wait_a_file(lambda w: w == FROM_ALPHA, f"A's file to hold {FROM_ALPHA} again")
    c.pair.reconnect()

    copies = c.pair.wait_conflict("a")
    print(f"conflict copies on A: {copies}", flush=True)
    in_copies = c.copy_lists(copies)
    if in_copies != [["Alpha", "Xray"]]:
        raise Failure(f"the conflict copy should hold B's notebook: {copies} list {in_copies}")
    c.merge_offered(copies)
    merged_copies_lose_nothing(c, copies, FROM_ALPHA + ["Xray"])


SCENARIOS = {f.__name__: f for f in (
    entry_from_b_shows_in_window, delete_in_window_reaches_b, conflict_copy_merged_in_window,
    conflict_copy_from_b_merged_in_window, two_conflict_copies_merged_in_window,
    lock_between_merged_in_window, undo_between_merged_in_window)}
# How the notebook of a scenario begins, and whether it needs device C.
SET_UP = {
    "two_conflict_copies_merged_in_window": {"first": FROM_ALPHA, "third": True},
    "lock_between_merged_in_window": {"first": FROM_ALPHA},
    "undo_between_merged_in_window": {"first": FROM_ALPHA},
}


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    lockbox, cli, out, scenario = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                                   os.path.abspath(sys.argv[3]), sys.argv[4])
    name, form = scenario.rsplit("_", 1)
    if name not in SCENARIOS or form not in FILE:
        sys.exit(f"unknown scenario {scenario}\n{__doc__}")
    if syncpair.syncthing_path() is None:
        print("SKIPPED: syncthing is not installed (scripts/install-deps installs it)")
        sys.exit(77)
    for tool in ("xdotool", "xwininfo", "import"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed (scripts/install-deps)")
    run_in_private_session()
    os.makedirs(out, exist_ok=True)
    started = time.monotonic()
    with Desktop() as desktop:
        c = Computers(desktop, lockbox, cli, form, out, **SET_UP.get(name, {}))
        try:
            c.set_up()
            print(f"set up in {time.monotonic() - started:.1f} s", flush=True)
            SCENARIOS[name](c)
        except Exception:
            desktop.report_failure(os.path.join(out, f"{scenario}-failure.png"), "lockbox")
            if c.pair is not None:
                print(c.pair.report(), file=sys.stderr)
            return 1
        finally:
            c.close()
    print(f"{scenario}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
