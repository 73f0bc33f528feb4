#!/usr/bin/python3
"""End-to-end scenarios: the built program in its own X server, used from
outside with the mouse and the keyboard, its data files checked byte for byte.

Usage: lockbox_e2e.py <lockbox program> <folder for screenshots> <scenario>
"""

import os
import shutil
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, Failure, edits_by_label, wait_until  # noqa: E402

TITLE = "Zandrel密码箱V1.0"
INITIAL_PASSWORD = "580417"
ENTRY_LABELS = ["网  站 :", "网  址 :", "用户名 :", "密  码 :", "备  注 :"]
PASSWORD_LABELS = ["原 密 码：", "新 密 码：", "再次输入："]
CAPACITIES = (20, 50, 20, 20, 50)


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
TYPED = (GITHUB, MAIL, MAIL_EDITED, PAN)


class Session:
    """A data folder and the desktop the program runs on."""

    def __init__(self, desktop, program):
        self.d = desktop
        self.program = program
        self.home = tempfile.mkdtemp(prefix="xdg-", dir=desktop.tmp)
        self.folder = os.path.join(self.home, "Lockbox")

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
            return os.path.exists(self.path(name)) and self.read(name) == expected
        try:
            wait_until(holds, f"{name} to hold the expected bytes")
        except Failure:
            actual = self.read(name) if os.path.exists(self.path(name)) else None
            raise Failure(f"{name}:\n  expected {expected.hex(' ')}\n  actual   "
                          f"{actual.hex(' ') if actual is not None else '(no file)'}")

    def start(self):
        self.d.start(self.program, self.home)

    # ---- steps a person takes ----

    def close_help(self):
        help_window = self.d.wait_window("帮助")
        self.d.click(self.d.find(help_window, "push button", "关闭"))
        self.d.wait_gone("帮助")

    def login_window(self):
        return self.d.wait_window(TITLE, having="password text")

    def type_password_and_enter(self, password):
        login = self.login_window()
        field = self.d.find(login, "password text")
        self.d.click(field)
        self.d.type(password)
        self.d.key("Return")

    def log_in(self, password):
        self.type_password_and_enter(password)
        return self.main_window()

    def main_window(self):
        return self.d.wait_window(TITLE, having="menu bar")

    def menu(self, caption):
        main = self.main_window()
        bar = self.d.find(main, "menu bar")
        self.d.click(self.d.find(bar, "menu item", caption))

    def rows(self):
        """The list as shown: one tuple of cell texts per row."""
        table = self.d.find(self.main_window(), "tree")
        cells = [self.d.text_of(c) for c in self.d.find_all(table, "table cell")]
        return [tuple(cells[i:i + 5]) for i in range(0, len(cells), 5)]

    def cell(self, row, column=0):
        table = self.d.find(self.main_window(), "tree")
        return self.d.find_all(table, "table cell")[row * 5 + column]

    def fill_entry(self, window, fields):
        """Clicks the first edit and goes down the form with Tab."""
        edits = edits_by_label(self.d, window, ENTRY_LABELS)
        self.d.click(edits[0])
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
            wait_until(lambda: self.d.text_of(edits[i]) == fields[i],
                       f"{ENTRY_LABELS[i]!r} to read {fields[i]!r}")

    def answer_message(self, title, text):
        """Checks the message box and presses its OK button."""
        box = self.d.wait_window(title, having="push button")
        labels = [self.d.text_of(l) for l in self.d.find_all(box, "label")]
        if text not in labels:
            raise Failure(f"the box {title!r} says {labels!r}, expected {text!r}")
        self.d.click(self.d.find(box, "push button"))
        self.d.wait_gone(title)

    def close_main_window(self):
        self.d.close_window(TITLE)
        status = self.d.wait_for_exit()
        if status != 0:
            raise Failure(f"the program ended with status {status}:\n{self.d.program_output()}")


# ---- scenarios ----

def first_start_shows_help_then_login(s):
    s.start()
    s.expect_file("config.ini", settings(1, INITIAL_PASSWORD.encode()))
    s.expect_file("LockboxF.qxe", b"")
    s.close_help()
    s.log_in(INITIAL_PASSWORD)
    if s.rows():
        raise Failure(f"a new notebook lists {s.rows()!r}")


def add_three_entries_one_in_chinese(s):
    s.menu("添加")
    dialog = s.d.wait_window("添加记录")
    add = s.d.find(dialog, "push button", "添加")
    for fields in (GITHUB, MAIL, PAN):
        s.fill_entry(dialog, fields)
        s.d.click(add)
        wait_until(lambda: len(s.rows()) >= 1 and s.rows()[-1][0] == fields[0],
                   f"the row of {fields[0]!r}")
    s.expect_file("LockboxF.qxe", ascii_entry(*GITHUB) + ascii_entry(*MAIL) + PAN_STORED)


def edit_the_second_entry(s):
    s.d.click(s.cell(1))
    s.menu("编辑")
    dialog = s.d.wait_window("编辑")
    edits = edits_by_label(s.d, dialog, ENTRY_LABELS)
    shown = [s.d.text_of(edits[i]) for i in (0, 1, 2, 4)]
    if shown != [MAIL[i] for i in (0, 1, 2, 4)]:
        raise Failure(f"the edit dialog opened with {shown!r}")
    s.fill_entry(dialog, MAIL_EDITED)
    s.d.click(s.d.find(dialog, "push button", "修改"))
    s.expect_file("LockboxF.qxe", ascii_entry(*GITHUB) + ascii_entry(*MAIL_EDITED) + PAN_STORED)


def delete_the_first_entry_from_the_context_menu(s):
    s.d.click(s.cell(0))
    s.d.click(s.cell(0), button=3)
    wait_until(s.d.popup_shown, "the context menu")
    # 添加, 查找, 编辑, 删除: the fourth.
    s.d.key("Down", "Down", "Down", "Down", "Return")
    s.expect_file("LockboxF.qxe", ascii_entry(*MAIL_EDITED) + PAN_STORED)
    wait_until(lambda: [r[0] for r in s.rows()] == [MAIL[0], PAN[0]], "the two rows left")


def change_the_master_password(s):
    s.menu("修改密码")
    dialog = s.d.wait_window("修改密码")
    old, new, again = edits_by_label(s.d, dialog, PASSWORD_LABELS)
    for edit, text in ((old, INITIAL_PASSWORD), (new, NEW_PASSWORD), (again, NEW_PASSWORD)):
        s.d.fill(edit, text)
    s.d.click(s.d.find(dialog, "push button", "确定"))
    s.d.wait_gone("修改密码")
    s.expect_file("config.ini", settings(1, NEW_PASSWORD.encode()))


def log_in_again_with_the_new_password(s):
    s.close_main_window()
    s.start()
    s.close_help()
    s.log_in(NEW_PASSWORD)
    wait_until(lambda: [r[0] for r in s.rows()] == [MAIL[0], PAN[0]], "the two stored rows")
    s.expect_file("LockboxF.qxe", ascii_entry(*MAIL_EDITED) + PAN_STORED)
    s.expect_file("config.ini", settings(1, NEW_PASSWORD.encode()))


def keeping_a_notebook(s):
    for step in (first_start_shows_help_then_login, add_three_entries_one_in_chinese,
                 edit_the_second_entry, delete_the_first_entry_from_the_context_menu,
                 change_the_master_password, log_in_again_with_the_new_password):
        print(f"-- {step.__name__.replace('_', ' ')}", flush=True)
        step(s)


def wrong_password_is_refused(s):
    config = settings(0, INITIAL_PASSWORD.encode())
    vault = ascii_entry(*GITHUB)
    s.write("config.ini", config)
    s.write("LockboxF.qxe", vault)
    s.start()
    s.type_password_and_enter("123456")
    s.answer_message("警告", "啊哦！密码错误！！！")
    field = s.d.find(s.login_window(), "password text")
    wait_until(lambda: s.d.text_of(field) == "", "the password field to be emptied")
    if s.d.windows(TITLE) and s.d.find_all(s.d.windows(TITLE)[0], "menu bar"):
        raise Failure("the main window opened after a wrong password")
    s.log_in(INITIAL_PASSWORD)
    s.expect_file("config.ini", config)
    s.expect_file("LockboxF.qxe", vault)


def delete_with_nothing_selected(s):
    vault = ascii_entry(*GITHUB) + PAN_STORED
    s.write("config.ini", settings(0, INITIAL_PASSWORD.encode()))
    s.write("LockboxF.qxe", vault)
    s.start()
    s.log_in(INITIAL_PASSWORD)
    wait_until(lambda: len(s.rows()) == 2, "the two rows")
    s.menu("删除")
    s.answer_message("提示", "你未选中任何内容！！！")
    if len(s.rows()) != 2:
        raise Failure(f"rows after the refused delete: {s.rows()!r}")
    s.expect_file("LockboxF.qxe", vault)


def vault_from_an_earlier_copy_loads_unchanged(s):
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
    s.log_in("pw12")
    rows = wait_until(lambda: len(s.rows()) == 3 and s.rows(), "the three stored rows")
    shown = [tuple(r[i] for i in (0, 1, 2, 4)) for r in rows]
    expected = [tuple(f[i] for i in (0, 1, 2, 4)) for f in (GITHUB, PAN, ("",) * 5)]
    if shown != expected:
        raise Failure(f"the list shows {shown!r}, expected {expected!r}")
    s.close_main_window()
    if s.read("config.ini") != config or s.read("LockboxF.qxe") != vault:
        raise Failure("a file was changed by merely reading it")


def find_copy_and_lock(s):
    """Finds an entry by pinyin, copies its password without showing it, and
    has the notebook locked by the desktop's screen saver."""
    vault = ascii_entry(*GITHUB) + PAN_STORED + ascii_entry(*MAIL)
    s.write("config.ini", settings(0, INITIAL_PASSWORD.encode()))
    s.write("LockboxF.qxe", vault)
    s.start()
    main = s.log_in(INITIAL_PASSWORD)
    wait_until(lambda: len(s.rows()) == 3, "the three rows")

    s.d.click(s.cell(0))
    s.d.key("ctrl+f")
    s.d.type("bdwp")
    wait_until(lambda: [r[0] for r in s.rows()] == [PAN[0]], "only 百度网盘 found by its pinyin")
    wait_until(lambda: s.d.find_all(main, "label", "显示 1 / 3 条"), "the count of the find bar")

    # Enter goes on to the list; Ctrl+C copies the password, marked secret.
    s.d.key("Return", "ctrl+c")
    wait_until(lambda: s.d.x("xclip", "-selection", "clipboard", "-o", check=False) == PAN[3],
               "the password on the clipboard")
    targets = s.d.x("xclip", "-selection", "clipboard", "-o", "-t", "TARGETS").split()
    if "x-kde-passwordManagerHint" not in targets:
        raise Failure(f"the clipboard offers {targets!r}, without the secret hint")
    wait_until(lambda: s.d.find_all(main, "label", "密码已复制，10秒后清除"), "the tip")

    s.d.x("dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
          "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true")
    s.login_window()
    wait_until(lambda: not any(s.d.find_all(w, "menu bar") for w in s.d.windows(TITLE)),
               "the main window to be hidden")
    wait_until(lambda: s.d.x("xclip", "-selection", "clipboard", "-o", check=False) == "",
               "the password taken off the clipboard")

    main = s.log_in(INITIAL_PASSWORD)
    wait_until(lambda: [r[0] for r in s.rows()] == [PAN[0]], "the find bar as it was")
    s.d.click(s.d.find(main, "push button", "关闭查找栏"))
    wait_until(lambda: len(s.rows()) == 3, "every entry shown again")
    s.close_main_window()
    if s.read("LockboxF.qxe") != vault:
        raise Failure("finding, copying and locking changed the vault")


SCENARIOS = {f.__name__: f for f in (
    keeping_a_notebook, wrong_password_is_refused, delete_with_nothing_selected,
    vault_from_an_earlier_copy_loads_unchanged, find_copy_and_lock)}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in SCENARIOS:
        print(__doc__ + "Scenarios: " + ", ".join(SCENARIOS), file=sys.stderr)
        return 2
    program, out, name = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    for tool in ("Xvfb", "xdotool", "xwininfo", "import", "dbus-daemon", "dbus-send", "xclip"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/install-deps)", file=sys.stderr)
            return 1
    os.makedirs(out, exist_ok=True)
    with Desktop() as desktop:
        desktop.add_keys("".join("".join(f) for f in TYPED))
        session = Session(desktop, program)
        try:
            SCENARIOS[name](session)
            if desktop.app.poll() is None:
                desktop.screenshot(os.path.join(out, f"{name}.png"))
        except Exception:
            traceback.print_exc()
            print(desktop.describe(), file=sys.stderr)
            shot = os.path.join(out, f"{name}-failure.png")
            try:
                desktop.screenshot(shot)
                print(f"screenshot: {shot}", file=sys.stderr)
            except Exception as error:
                print(f"no screenshot: {error}", file=sys.stderr)
            print("program output:\n" + desktop.program_output(), file=sys.stderr)
            return 1
    print(f"{name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
