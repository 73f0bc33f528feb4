#!/usr/bin/python3
"""End-to-end scenarios: the built program on a private X desktop, used from
outside with the mouse and the keyboard, its data files checked byte for byte.

Usage: lockbox_e2e.py [--initial-password DIGITS] <lockbox program> <folder for screenshots> <scenario>

The initial password is the build's LOCKBOX_INITIAL_PASSWORD; without the
option it is read from the CMake cache of the build folder holding the
program. Outside a private desktop the script runs itself under
scripts/xvfb-session.
"""

import argparse
import hashlib
import os
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Desktop, Failure, initial_password_of,  # noqa: E402
                     run_in_private_session)

TITLE = "Zandrel密码箱V1.0"
# Accessible names the program gives its controls.
LIST = "网站列表"
PICTURE = "背景"
MENU_BAR = "菜单栏"
LOGIN_PASSWORD = "请输入密码"
ENTRY_FIELDS = ("网站", "网址", "用户名", "密码", "备注")
PASSWORD_FIELDS = ("原密码", "新密码", "再次输入")
EDITS = ("text", "password text")
CAPACITIES = (20, 50, 20, 20, 50)
ALREADY_RUNNING = "Zandrel密码箱已经在运行！！！"


# ---- the records as the files hold them ----

def fixed(capacity, data):
    """A length byte, the text's bytes, zeros up to the capacity."""
    assert len(data) <= capacity
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def entry(*fields):
    """One 165-byte vault record from five byte strings."""
    return b"".join(fixed(c, f) for c, f in zip(CAPACITIES, fields))


def settings(show_help, password):
    """The 22-byte settings record."""
    return bytes([show_help]) + fixed(20, password)


def ascii_entry(*fields):
    return entry(*(f.encode("ascii") for f in fields))


# What the user types, and the code page 936 bytes each Chinese text must be
# stored as (written out here rather than computed, so the program's encoder
# is checked against known values).
GITHUB = ("GitHub", "https://github.com", "zandrel", "gh-pass-1", "code")
MAIL = ("Example Mail", "mail.example.com", "zan@example.com", "mail#2024", "old remark")
MAIL_EDITED = ("Example Mail", "mail.example.com", "zan.drel@example.com", "mail#2025",
               "changed")
PAN = ("百度网盘", "https://pan.baidu.com", "张三", "pan密码9", "备份照片")
PAN_STORED = entry(
    bytes.fromhex("b0d9 b6c8 cdf8 c5cc"),         # 百度网盘
    b"https://pan.baidu.com",
    bytes.fromhex("d5c5 c8fd"),                   # 张三
    b"pan" + bytes.fromhex("c3dc c2eb") + b"9",   # pan密码9
    bytes.fromhex("b1b8 b7dd d5d5 c6ac"))         # 备份照片
NEW_PASSWORD = "n3w-Pass"
# The master password of notebooks a scenario writes itself.
KEPT_PASSWORD = "kept-4812"
TYPED = (GITHUB, MAIL, MAIL_EDITED, PAN)


class Session:
    """A data folder, the desktop, and the program started on both."""

    def __init__(self, desktop, program, initial_password):
        self.d = desktop
        self.program = program
        self.initial_password = initial_password
        self.home = tempfile.mkdtemp(prefix="xdg-", dir=desktop.tmp)
        self.folder = os.path.join(self.home, "Lockbox")
        self.run = None
        desktop.watch_folder(self.home)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def expect_file(self, name, expected):
        """Waits until the file holds exactly these bytes."""
        def holds():
            self.d.watch_folder(self.folder)
            return os.path.exists(self.path(name)) and self.read(name) == expected
        try:
            self.d.wait_until(holds, f"{name} to hold the expected bytes")
        except Failure:
            actual = self.read(name) if os.path.exists(self.path(name)) else None
            raise Failure(f"{name}:\n  expected {expected.hex(' ')}\n  actual   "
                          f"{actual.hex(' ') if actual is not None else '(no file)'}")

    def snapshot(self, names):
        """Bytes, size and modification time to the nanosecond of files."""
        found = {}
        for name in names:
            info = os.stat(self.path(name))
            found[name] = (hashlib.sha256(self.read(name)).hexdigest(), info.st_size,
                           info.st_mtime_ns)
        return found

    def start(self):
        self.run = self.d.start(self.program, self.home)
        return self.run

    # ---- steps a person takes ----

    def close_help(self):
        help_window = self.d.wait_window(self.run, "帮助")
        self.d.click(self.d.find(help_window, "push button", "关闭"))
        self.d.wait_gone(self.run, "帮助")

    def login_window(self, run=None):
        return self.d.wait_window(run or self.run, TITLE, having=PICTURE)

    def type_password_and_enter(self, password):
        field = self.d.find(self.login_window(), EDITS, LOGIN_PASSWORD)
        self.d.click_into(field)
        self.d.type(password)
        self.d.key("Return")

    def log_in(self, password):
        self.type_password_and_enter(password)
        return self.main_window()

    def main_window(self):
        return self.d.wait_window(self.run, TITLE, having=LIST)

    def menu(self, main, caption):
        bar = self.d.find(main, "menu bar", MENU_BAR)
        self.d.click(self.d.find(bar, "menu item", caption))

    def rows(self, main):
        """The list as shown: one tuple of cell texts per row."""
        table = self.d.find(main, "tree", LIST)
        cells = [self.d.text_of(c) for c in self.d.find_all(table, "table cell")]
        return [tuple(cells[i:i + 5]) for i in range(0, len(cells), 5)]

    def wait_rows(self, main, first_cells, what):
        self.d.wait_until(lambda: [r[0] for r in self.rows(main)] == list(first_cells), what)

    def cell(self, main, row, column=0):
        table = self.d.find(main, "tree", LIST)
        return self.d.find_all(table, "table cell")[row * 5 + column]

    def entry_edits(self, window):
        return [self.d.find(window, EDITS, name) for name in ENTRY_FIELDS]

    def fill_entry(self, window, fields):
        """Clicks the first edit and goes down the form with Tab."""
        edits = self.entry_edits(window)
        self.d.click_into(edits[0])
        self.d.key("ctrl+a")
        for i, text in enumerate(fields):
            if i:
                self.d.key("Tab", "ctrl+a")
            if text:
                self.d.type(text)
            else:
                self.d.key("BackSpace")
        # The password edit may mask what it shows; the others read back.
        for i in (0, 1, 2, 4):
            self.d.wait_until(lambda: self.d.text_of(edits[i]) == fields[i],
                              f"{ENTRY_FIELDS[i]!r} to read {fields[i]!r}")

    def answer_message(self, title, text, run=None):
        """Waits for the message box saying text and presses its button."""
        run = run or self.run
        box = self.d.wait_window(run, title, having=text)
        self.d.click(self.d.find(box, "push button"))
        self.d.wait_gone(run, title, having=text)

    def close_main_window(self, main):
        self.d.close_window(main)
        status = self.d.wait_for_exit(self.run)
        if status != 0:
            raise Failure(f"the program ended with status {status}:\n{self.run.output()}")


def wrong_password_for(password):
    """A password of the same length that differs in its last character."""
    return password[:-1] + ("0" if password[-1] != "0" else "1")


# ---- scenarios ----

def first_start_makes_the_data_folder(s, out):
    """An empty XDG_DATA_HOME, as on a new account: the folder and both files
    are made private, the settings hold the build's initial password, and
    the help window tells that password."""
    s.start()
    help_window = s.d.wait_window(s.run, "帮助")
    s.d.screenshot(os.path.join(out, "first_start.png"))
    modes = {name: stat.S_IMODE(os.stat(s.path(name)).st_mode)
             for name in ("", "config.ini", "LockboxF.qxe")}
    expected = {"": 0o700, "config.ini": 0o600, "LockboxF.qxe": 0o600}
    if modes != expected:
        raise Failure(f"modes {({k or 'folder': oct(v) for k, v in modes.items()})},"
                      f" expected {({k or 'folder': oct(v) for k, v in expected.items()})}")
    s.expect_file("config.ini", settings(1, s.initial_password.encode()))
    s.expect_file("LockboxF.qxe", b"")
    texts = [s.d.text_of(label) for label in s.d.find_all(help_window, "label")]
    if not any(s.initial_password in t for t in texts):
        raise Failure(f"the help window does not tell {s.initial_password!r}: {texts!r}")
    if not s.run.running():
        raise Failure("the program ended by itself")


def first_start_shows_help_then_login(s):
    s.start()
    s.expect_file("config.ini", settings(1, s.initial_password.encode()))
    s.expect_file("LockboxF.qxe", b"")
    s.close_help()
    main = s.log_in(s.initial_password)
    if s.rows(main):
        raise Failure(f"a new notebook lists {s.rows(main)!r}")
    return main


def add_three_entries_one_in_chinese(s, main):
    s.menu(main, "添加")
    dialog = s.d.wait_window(s.run, "添加记录")
    add = s.d.find(dialog, "push button", "添加")
    shown = []
    for fields in (GITHUB, MAIL, PAN):
        s.fill_entry(dialog, fields)
        s.d.click(add)
        shown.append(fields[0])
        s.wait_rows(main, shown, f"the row of {fields[0]!r}")
    s.expect_file("LockboxF.qxe", ascii_entry(*GITHUB) + ascii_entry(*MAIL) + PAN_STORED)


def edit_the_second_entry(s, main):
    s.d.click(s.cell(main, 1))
    s.menu(main, "编辑")
    dialog = s.d.wait_window(s.run, "编辑")
    edits = s.entry_edits(dialog)
    shown = [s.d.text_of(edits[i]) for i in (0, 1, 2, 4)]
    if shown != [MAIL[i] for i in (0, 1, 2, 4)]:
        raise Failure(f"the edit dialog opened with {shown!r}")
    s.fill_entry(dialog, MAIL_EDITED)
    s.d.click(s.d.find(dialog, "push button", "修改"))
    s.expect_file("LockboxF.qxe", ascii_entry(*GITHUB) + ascii_entry(*MAIL_EDITED) + PAN_STORED)


def delete_the_first_entry_from_the_context_menu(s, main):
    s.d.click(s.cell(main, 0))
    s.d.click(s.cell(main, 0), button=3)
    popup = s.d.wait_popup(s.run)
    s.d.click(s.d.find(popup, "menu item", "删除"))
    s.expect_file("LockboxF.qxe", ascii_entry(*MAIL_EDITED) + PAN_STORED)
    s.wait_rows(main, [MAIL[0], PAN[0]], "the two rows left")


def change_the_master_password(s, main):
    s.menu(main, "修改密码")
    dialog = s.d.wait_window(s.run, "修改密码")
    old, new, again = (s.d.find(dialog, EDITS, name) for name in PASSWORD_FIELDS)
    for edit, text in ((old, s.initial_password), (new, NEW_PASSWORD), (again, NEW_PASSWORD)):
        s.d.fill(edit, text)
    s.d.click(s.d.find(dialog, "push button", "确定"))

    def closed_or_refused():
        for box in s.d.windows(s.run, "错误"):
            said = [label.get_name() for label in s.d.find_all(box, "label")]
            raise Failure(f"changing the password was refused: {said!r}")
        return not s.d.windows(s.run, "修改密码")
    s.d.wait_until(closed_or_refused, "the window '修改密码' to close")
    s.expect_file("config.ini", settings(1, NEW_PASSWORD.encode()))


def log_in_again_with_the_new_password(s, main):
    s.close_main_window(main)
    s.start()
    s.close_help()
    main = s.log_in(NEW_PASSWORD)
    s.wait_rows(main, [MAIL[0], PAN[0]], "the two stored rows")
    s.expect_file("LockboxF.qxe", ascii_entry(*MAIL_EDITED) + PAN_STORED)
    s.expect_file("config.ini", settings(1, NEW_PASSWORD.encode()))


def keeping_a_notebook(s, out):
    print("-- first start shows help then login", flush=True)
    main = first_start_shows_help_then_login(s)
    for step in (add_three_entries_one_in_chinese, edit_the_second_entry,
                 delete_the_first_entry_from_the_context_menu, change_the_master_password,
                 log_in_again_with_the_new_password):
        print(f"-- {step.__name__.replace('_', ' ')}", flush=True)
        step(s, main)


def wrong_password_is_refused(s, out):
    config = settings(0, KEPT_PASSWORD.encode())
    vault = ascii_entry(*GITHUB)
    s.write("config.ini", config)
    s.write("LockboxF.qxe", vault)
    s.start()
    s.type_password_and_enter(wrong_password_for(KEPT_PASSWORD))
    s.answer_message("警告", "啊哦！密码错误！！！")
    field = s.d.find(s.login_window(), EDITS, LOGIN_PASSWORD)
    s.d.wait_until(lambda: s.d.text_of(field) == "", "the password field to be emptied")
    if s.d.windows(s.run, TITLE, having=LIST):
        raise Failure("the main window opened after a wrong password")
    s.log_in(KEPT_PASSWORD)
    s.expect_file("config.ini", config)
    s.expect_file("LockboxF.qxe", vault)


def delete_with_nothing_selected(s, out):
    vault = ascii_entry(*GITHUB) + PAN_STORED
    s.write("config.ini", settings(0, KEPT_PASSWORD.encode()))
    s.write("LockboxF.qxe", vault)
    s.start()
    main = s.log_in(KEPT_PASSWORD)
    s.wait_rows(main, [GITHUB[0], PAN[0]], "the two rows")
    s.menu(main, "删除")
    s.answer_message("提示", "你未选中任何内容！！！")
    if len(s.rows(main)) != 2:
        raise Failure(f"rows after the refused delete: {s.rows(main)!r}")
    s.expect_file("LockboxF.qxe", vault)


def vault_from_an_earlier_copy_loads_unchanged(s, out):
    # An earlier copy left whatever was in memory after each text, and kept
    # the tail of a longer old password behind the current one.
    def leftovers(record):
        out = bytearray(record)
        offset = 0
        for capacity in CAPACITIES:
            length = out[offset]
            for i in range(offset + 1 + length, offset + 1 + capacity):
                out[i] = (0xA5 + i) & 0xFF
            offset += capacity + 1
        return bytes(out)

    config = bytes([0, 4]) + b"pw12" + b"3456789-old-pw"[:14] + bytes(2)
    vault = leftovers(ascii_entry(*GITHUB)) + leftovers(PAN_STORED) + leftovers(
        ascii_entry("", "", "", "", ""))
    s.write("config.ini", config)
    s.write("LockboxF.qxe", vault)
    s.start()
    main = s.log_in("pw12")
    rows = s.d.wait_until(lambda: len(s.rows(main)) == 3 and s.rows(main), "the three stored rows")
    shown = [tuple(r[i] for i in (0, 1, 2, 4)) for r in rows]
    expected = [tuple(f[i] for i in (0, 1, 2, 4)) for f in (GITHUB, PAN, ("",) * 5)]
    if shown != expected:
        raise Failure(f"the list shows {shown!r}, expected {expected!r}")
    s.close_main_window(main)
    if s.read("config.ini") != config or s.read("LockboxF.qxe") != vault:
        raise Failure("a file was changed by merely reading it")


def second_copy_is_refused(s, out):
    """One running copy per data folder: a second copy says so, ends with
    status 0 once told, and touches no file, even with lockbox.lock removed
    under the first; a lock left by a copy that was killed does not stop a
    new start."""
    s.write("config.ini", settings(0, KEPT_PASSWORD.encode()))
    s.write("LockboxF.qxe", ascii_entry("mail", "", "", "", "") + ascii_entry("forum", "", "", "", ""))
    # The lock file of earlier versions, removed under the running copy as a
    # sync tool or a clean-up might: the lock is the folder's, not the file's.
    s.write("lockbox.lock", b"12345\nlockbox\nanother-machine\n")
    first = s.start()
    s.login_window(first)
    os.remove(s.path("lockbox.lock"))
    files = ("config.ini", "LockboxF.qxe")
    before = s.snapshot(files)

    second = s.d.start(s.program, s.home)
    box = s.d.wait_window(second, "提示", having=ALREADY_RUNNING)
    if s.snapshot(files) != before:
        raise Failure("the second copy touched a data file while its notice was up")
    if not second.running():
        raise Failure("the second copy ended before its notice was answered")
    s.d.screenshot(os.path.join(out, "second_copy_notice.png"), box)
    s.d.click(s.d.find(box, "push button"))
    status = s.d.wait_for_exit(second)
    if status != 0:
        raise Failure(f"the second copy ended with status {status}:\n{second.output()}")
    if s.snapshot(files) != before:
        raise Failure("the second copy changed a data file")
    if not first.running() or len(s.d.windows(first, TITLE, having=PICTURE)) != 1:
        raise Failure("the first copy or its login window is gone")

    # A copy that crashed: its lock names a process that no longer runs.
    s.d.kill(first)
    third = s.start()
    s.login_window(third)
    if s.d.windows(third, "提示"):
        raise Failure("a start after a crash took the dead copy's lock for a running one")


def unusable_data_folder_fails(s, out):
    """A data folder that cannot be locked at all: a relative LOCKBOX_DATA_DIR,
    a data folder that is a file. The program says why in a notice, ends
    with status 1 once told, and makes nothing."""
    def notice(run, naming):
        box = s.d.wait_window(run, "警告")
        texts = [label.get_name() for label in s.d.find_all(box, "label")]
        if not any(naming in text for text in texts):
            raise Failure(f"the notice does not name {naming!r}: {texts!r}")
        return box

    run = s.d.start(s.program, s.home, {"LOCKBOX_DATA_DIR": "Lockbox"})
    box = notice(run, "LOCKBOX_DATA_DIR")
    s.d.screenshot(os.path.join(out, "relative_data_dir_notice.png"), box)
    s.d.click(s.d.find(box, "push button"))
    status = s.d.wait_for_exit(run)
    if status != 1:
        raise Failure(f"a relative LOCKBOX_DATA_DIR ended with status {status}:\n{run.output()}")
    if os.listdir(s.home):
        raise Failure(f"something was made: {os.listdir(s.home)!r}")

    with open(s.folder, "wb") as f:
        f.write(b"not a folder")
    run = s.start()
    box = notice(run, s.folder)
    s.d.click(s.d.find(box, "push button"))
    status = s.d.wait_for_exit(run)
    if status != 1:
        raise Failure(f"a data folder that is a file ended with status {status}:\n{run.output()}")
    with open(s.folder, "rb") as f:
        if f.read() != b"not a folder":
            raise Failure("the file in the data folder's place was changed")


def find_copy_and_lock(s, out):
    """Finds an entry by pinyin, copies its password without showing it, and
    has the notebook locked by the desktop's screen saver."""
    vault = ascii_entry(*GITHUB) + PAN_STORED + ascii_entry(*MAIL)
    s.write("config.ini", settings(0, KEPT_PASSWORD.encode()))
    s.write("LockboxF.qxe", vault)
    s.start()
    main = s.log_in(KEPT_PASSWORD)
    s.wait_rows(main, [GITHUB[0], PAN[0], MAIL[0]], "the three rows")

    s.d.click(s.cell(main, 0))
    s.d.key("ctrl+f")
    s.d.type("bdwp")
    s.wait_rows(main, [PAN[0]], "only 百度网盘, found by its pinyin")
    s.d.wait_until(lambda: s.d.find_all(main, "label", "显示 1 / 3 条"), "the find bar's count")

    # Enter goes on to the list; Ctrl+C copies the password, marked secret.
    s.d.key("Return", "ctrl+c")
    s.d.wait_until(lambda: s.d.x("xclip", "-selection", "clipboard", "-o", check=False) == PAN[3],
                   "the password on the clipboard")
    targets = s.d.x("xclip", "-selection", "clipboard", "-o", "-t", "TARGETS").split()
    if "x-kde-passwordManagerHint" not in targets:
        raise Failure(f"the clipboard offers {targets!r}, without the secret hint")
    s.d.wait_until(lambda: s.d.find_all(main, "label", "密码已复制，10秒后清除"), "the tip")

    s.d.x("dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
          "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true")
    s.login_window()
    s.d.wait_until(lambda: not s.d.windows(s.run, TITLE, having=LIST),
                   "the main window to be hidden")
    s.d.wait_until(lambda: s.d.x("xclip", "-selection", "clipboard", "-o", check=False) == "",
                   "the password taken off the clipboard")

    main = s.log_in(KEPT_PASSWORD)
    s.wait_rows(main, [PAN[0]], "the find bar as it was")
    s.d.click(s.d.find(main, "push button", "关闭查找栏"))
    s.wait_rows(main, [GITHUB[0], PAN[0], MAIL[0]], "every entry shown again")
    s.close_main_window(main)
    if s.read("LockboxF.qxe") != vault:
        raise Failure("finding, copying and locking changed the vault")


def delete_undo_redo_and_check(s, out):
    """Deletes an entry with the Delete key, takes it back with Ctrl+Z and
    deletes it again with Ctrl+Shift+Z, the vault checked after each; then
    the password check shows the entries sharing a password."""
    twin = ("Weibo", "weibo.com", "zandrel", GITHUB[3], "")
    vault = ascii_entry(*GITHUB) + PAN_STORED + ascii_entry(*MAIL) + ascii_entry(*twin)
    without_pan = ascii_entry(*GITHUB) + ascii_entry(*MAIL) + ascii_entry(*twin)
    s.write("config.ini", settings(0, KEPT_PASSWORD.encode()))
    s.write("LockboxF.qxe", vault)
    s.start()
    main = s.log_in(KEPT_PASSWORD)
    every = [GITHUB[0], PAN[0], MAIL[0], twin[0]]
    s.wait_rows(main, every, "the four rows")

    s.d.click(s.cell(main, 1))
    s.d.key("Delete")
    s.expect_file("LockboxF.qxe", without_pan)
    s.wait_rows(main, [GITHUB[0], MAIL[0], twin[0]], "the row gone")
    s.d.key("ctrl+z")
    s.expect_file("LockboxF.qxe", vault)
    s.wait_rows(main, every, "the row back in its place")
    s.d.click(s.cell(main, 0))
    popup = s.d.open_popup(s.run, s.cell(main, 0))
    s.d.find(popup, "menu item", "重做删除")
    s.d.key("Escape")
    s.d.key("ctrl+shift+z")
    s.expect_file("LockboxF.qxe", without_pan)
    s.d.key("ctrl+z")
    s.expect_file("LockboxF.qxe", vault)

    s.d.click(s.cell(main, 0))
    popup = s.d.open_popup(s.run, s.cell(main, 0))
    s.d.click(s.d.find(popup, "menu item", "密码体检"))
    s.wait_rows(main, [GITHUB[0], twin[0]], "the two entries sharing a password")
    s.d.wait_until(lambda: any(s.d.text_of(n).startswith("重复 2")
                               for n in s.d.find_all(main, "label")), "the check's counts")
    s.d.key("Escape")
    s.wait_rows(main, every, "every entry shown again")
    s.close_main_window(main)
    if s.read("LockboxF.qxe") != vault:
        raise Failure("the check changed the vault")


SCENARIOS = {f.__name__: f for f in (
    first_start_makes_the_data_folder, keeping_a_notebook, wrong_password_is_refused,
    delete_with_nothing_selected, vault_from_an_earlier_copy_loads_unchanged,
    second_copy_is_refused, unusable_data_folder_fails, find_copy_and_lock,
    delete_undo_redo_and_check)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--initial-password",
                        help="the build's LOCKBOX_INITIAL_PASSWORD (default: from its CMake cache)")
    parser.add_argument("program")
    parser.add_argument("out", help="folder for screenshots")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    for tool in ("xdotool", "xwininfo", "import"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/install-deps)", file=sys.stderr)
            return 1
    run_in_private_session()
    program = os.path.abspath(args.program)
    password = args.initial_password or initial_password_of(program)
    os.makedirs(args.out, exist_ok=True)
    with Desktop() as desktop:
        desktop.add_keys("".join("".join(f) for f in TYPED))
        session = Session(desktop, program, password)
        try:
            SCENARIOS[args.scenario](session, args.out)
            if any(run.running() for run in desktop.programs):
                desktop.screenshot(os.path.join(args.out, f"{args.scenario}.png"))
        except Exception:
            desktop.report_failure(os.path.join(args.out, f"{args.scenario}-failure.png"))
            return 1
    print(f"{args.scenario}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
