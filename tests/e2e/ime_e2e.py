#!/usr/bin/python3
"""Chinese typed through a real input method: fcitx5 with its pinyin engine
and its Qt 6 module, or ibus with libpinyin and Qt's own ibus module, each
started on a private X desktop with a home of its own. "zhifubao" and a
candidate key are typed into the entry dialog's 网站 edit, the find bar or
the list's in-place rename editor, and 支付宝 must arrive: read back from
the edit and from the saved vault, or from what the find then shows.

Usage: ime_e2e.py [--initial-password DIGITS] <lockbox program> <folder for screenshots>
                  <fcitx5|ibus> <entry|find|rename>

Exit status 77 (skipped) only when the input method is not installed and
Debian's archive, as this machine sees it, has no package to install it
from; installed or installable, a run that does not get the Chinese text
fails.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (Desktop, Failure, initial_password_of,  # noqa: E402
                     run_in_private_session)
from lockbox_e2e import (EDITS, GITHUB, KEPT_PASSWORD, MAIL, Session,  # noqa: E402
                         ascii_entry, entry, settings)

SKIPPED = 77
PINYIN = "zhifubao"
WANTED = "支付宝"
WANTED_STORED = bytes.fromhex("d6a7 b8b6 b1a6")  # 支付宝 in code page 936
PINYIN_TYPED = b"zhifubao "  # the same keys where no input method takes them
# The other fields of the entry that is renamed or found.
PAY = ("Alipay", "https://www.alipay.com", "zandrel", "pay-7731", "wallet")
PAY_STORED = entry(b"Alipay", b"https://www.alipay.com", b"zandrel", b"pay-7731", b"wallet")
PAY_RENAMED = entry(WANTED_STORED, b"https://www.alipay.com", b"zandrel", b"pay-7731", b"wallet")


class InputMethod:
    """One input method: the packages it comes in, the environment the
    program finds it through, and its daemon on the private desktop."""

    name = None
    packages = ()
    env = {}
    # The key that takes 支付宝 out of the candidates shown for "zhifubao":
    # Space takes the first. Engines rank candidates as they like; when
    # 支付宝 is not the first, the digit of its place picks it.
    choose = "space"

    def __init__(self, desktop, home):
        self.d = desktop
        self.home = home
        self.process = None
        self.log = os.path.join(desktop.tmp, f"{self.name}.log")

    def start_daemon(self, argv):
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, start_new_session=True)

    def output(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process is None:
            return
        # Its own process group: the daemon and the engines it started.
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        # The engines and helpers it started end after it, writing their
        # settings into the home on the way out: the home is removed once
        # the last has gone. Nothing tells of that; the group is asked.
        # (Killed after 10 s; a zombie nobody reaps would answer for ever.)
        for tick in range(300):
            try:
                os.killpg(self.process.pid, signal.SIGKILL if tick >= 200 else 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)

    def running(self):
        if self.process.poll() is not None:
            raise Failure(f"{self.name} ended (exit status {self.process.returncode}):\n"
                          f"{self.output()}")
        return True

    def tool(self, *argv):
        result = subprocess.run(list(argv), capture_output=True, text=True, timeout=30)
        return result.returncode, result.stdout.strip()


class Fcitx5(InputMethod):
    name = "fcitx5"
    packages = ("fcitx5", "fcitx5-chinese-addons", "fcitx5-frontend-qt6")
    env = {"QT_IM_MODULE": "fcitx", "XMODIFIERS": "@im=fcitx", "GTK_IM_MODULE": "fcitx"}

    def start(self):
        config = os.path.join(self.home, ".config", "fcitx5")
        os.makedirs(config, exist_ok=True)
        # The default group holds the keyboard and pinyin; the trigger key
        # or fcitx5-remote -o switches from the one to the other.
        with open(os.path.join(config, "profile"), "w", encoding="utf-8") as f:
            f.write("[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                    "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                    "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
                    "[GroupOrder]\n0=Default\n")
        # The program must reach fcitx5 through its Qt 6 module alone: the
        # frontends that stand in for other input methods stay off.
        self.start_daemon(["fcitx5", "-D", "--disable=ibusfrontend,fcitx4frontend,xim,wayland,"
                           "waylandim,kimpanel,notificationitem"])
        code, _ = self.tool("gdbus", "wait", "--session", "--timeout", "60", "org.fcitx.Fcitx5")
        self.running()
        if code != 0:
            raise Failure(f"fcitx5 did not come on the session bus:\n{self.output()}")

    def activate(self):
        """Switches the focused edit's input context to pinyin."""
        def active():
            self.running()
            self.tool("fcitx5-remote", "-o")
            return self.tool("fcitx5-remote")[1] == "2"
        self.d.wait_until(active, "fcitx5 to be active in the focused edit", poll=0.2)
        code, current = self.tool("fcitx5-remote", "-n")
        if current != "pinyin":
            raise Failure(f"fcitx5 switched to {current!r}, not pinyin")


class Ibus(InputMethod):
    name = "ibus"
    packages = ("ibus", "ibus-libpinyin")
    # Qt 6 has its ibus module built in (libqt6gui6).
    env = {"QT_IM_MODULE": "ibus", "XMODIFIERS": "@im=ibus", "GTK_IM_MODULE": "ibus"}

    def start(self):
        # Without its panel or emoji picker; the engine starts on demand.
        self.start_daemon(["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                           "--cache=refresh", "--verbose"])

        def engine_set():
            self.running()
            code, _ = self.tool("ibus", "engine", "libpinyin")
            return self.tool("ibus", "engine")[1] == "libpinyin"
        # ibus-daemon tells no one when it is ready; its tools are asked.
        self.d.wait_until(engine_set, "ibus to take the libpinyin engine", poll=0.2)

    def activate(self):
        """ibus gives the global engine, libpinyin, to each edit that takes
        the focus, in Chinese mode."""
        self.d.wait_until(lambda: self.running() and self.tool("ibus", "engine")[1] == "libpinyin",
                          "libpinyin to stay the engine", poll=0.2)


METHODS = {m.name: m for m in (Fcitx5, Ibus)}


def package_state(packages):
    """(missing, installable): the packages not installed, and whether
    Debian's archive offers each of them to this machine."""
    if shutil.which("dpkg-query") is None:
        return list(packages), False
    missing = []
    for p in packages:
        result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p],
                                capture_output=True, text=True)
        if result.stdout.strip() != "install ok installed":
            missing.append(p)
    if not missing or shutil.which("apt-cache") is None:
        return missing, False
    installable = True
    for p in missing:
        policy = subprocess.run(["apt-cache", "policy", p], capture_output=True, text=True).stdout
        candidate = [line.split(":", 1)[1].strip() for line in policy.splitlines()
                     if line.strip().startswith("Candidate:")]
        if not candidate or candidate[0] == "(none)":
            installable = False
    return missing, installable


class ImeSession(Session):
    """The program on the desktop with the input method's environment."""

    def __init__(self, desktop, program, initial_password, method):
        super().__init__(desktop, program, initial_password)
        self.method = method

    def start(self):
        self.run = self.d.start(self.program, self.home, self.method.env)
        return self.run

    def type_chinese(self, edit):
        """With the focus in edit: the input method on, the pinyin and the
        candidate key typed, and what the edit then holds checked."""
        self.method.activate()
        self.d.type(PINYIN)
        self.d.key(self.method.choose)
        try:
            self.d.wait_until(lambda: self.d.text_of(edit) == WANTED,
                              f"{WANTED!r} to arrive in {edit.get_name()!r}", timeout=20)
        except Failure:
            raise Failure(f"typing {PINYIN!r} and {self.method.choose!r} through"
                          f" {self.method.name} left {self.d.text_of(edit)!r} in"
                          f" {edit.get_name()!r}, not {WANTED!r}")


def into_the_entry_dialog(s):
    """The 网站 edit of the entry dialog, the entry then added; its password
    edit, beside it, keeps the input method off."""
    s.write("config.ini", settings(0, KEPT_PASSWORD.encode()))
    s.write("LockboxF.qxe", ascii_entry(*GITHUB))
    s.start()
    main = s.log_in(KEPT_PASSWORD)
    s.wait_rows(main, [GITHUB[0]], "the stored row")
    s.menu(main, "添加")
    dialog = s.d.wait_window(s.run, "添加记录")
    website = s.d.find(dialog, EDITS, "网站")
    s.d.click_into(website)
    s.type_chinese(website)
    # The password edit takes no input method, even with its text shown (Qt
    # hands a shown one to the input method): the same keys, with the input
    # method still on for the dialog, are the Latin letters and the space.
    s.d.click(s.d.find(dialog, "check box", "显示密码"))
    password = s.d.find(dialog, EDITS, "密码")
    s.d.wait_until(lambda: password.get_role_name() == "text", "the password shown")
    s.d.click_into(password)
    s.d.type(PINYIN)
    s.d.key("space")
    s.d.click(s.d.find(dialog, "push button", "添加"))
    s.expect_file("LockboxF.qxe", ascii_entry(*GITHUB) + entry(WANTED_STORED, b"", b"",
                                                               PINYIN_TYPED, b""))
    s.wait_rows(main, [GITHUB[0], WANTED], "the added row")


def into_the_find_bar(s):
    """The find bar: the text typed, and the entry it finds."""
    vault = ascii_entry(*GITHUB) + PAY_RENAMED + ascii_entry(*MAIL)
    s.write("config.ini", settings(0, KEPT_PASSWORD.encode()))
    s.write("LockboxF.qxe", vault)
    s.start()
    main = s.log_in(KEPT_PASSWORD)
    s.wait_rows(main, [GITHUB[0], WANTED, MAIL[0]], "the three rows")
    s.d.click(s.cell(main, 0))
    s.d.key("ctrl+f")
    # The bar is built on the first Ctrl+F: until then there is none to find.
    s.d.wait_until(lambda: len(s.d.find_all(main, EDITS, "查找")) == 1, "the find bar")
    find = s.d.find(main, EDITS, "查找")
    s.d.wait_until(lambda: find.get_state_set().contains(s.d.Atspi.StateType.FOCUSED),
                   "the find bar to have the focus")
    s.type_chinese(find)
    s.wait_rows(main, [WANTED], f"only {WANTED!r} found")
    s.d.wait_until(lambda: s.d.find_all(main, "label", "显示 1 / 3 条"), "the find bar's count")
    s.close_main_window(main)
    if s.read("LockboxF.qxe") != vault:
        raise Failure("finding changed the vault")


def into_the_rename_editor(s):
    """The list's in-place editor, opened with F2 on a row: the entry renamed."""
    s.write("config.ini", settings(0, KEPT_PASSWORD.encode()))
    s.write("LockboxF.qxe", ascii_entry(*GITHUB) + PAY_STORED + ascii_entry(*MAIL))
    s.start()
    main = s.log_in(KEPT_PASSWORD)
    s.wait_rows(main, [GITHUB[0], PAY[0], MAIL[0]], "the three rows")
    s.d.click(s.cell(main, 1))
    s.d.key("F2")

    # The editor is no child of the list's accessible object; it is the
    # control the focus went to.
    def editor():
        e = s.d.focused
        if e is not None and e.get_role_name() in EDITS and s.d.text_of(e) == PAY[0]:
            return e
        return None
    s.type_chinese(s.d.wait_until(editor, "the rename editor with the focus"))
    s.d.key("Return")
    s.expect_file("LockboxF.qxe", ascii_entry(*GITHUB) + PAY_RENAMED + ascii_entry(*MAIL))
    s.wait_rows(main, [GITHUB[0], WANTED, MAIL[0]], "the renamed row")


TARGETS = {"entry": into_the_entry_dialog, "find": into_the_find_bar,
           "rename": into_the_rename_editor}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--initial-password",
                        help="the build's LOCKBOX_INITIAL_PASSWORD (default: from its CMake cache)")
    parser.add_argument("program")
    parser.add_argument("out", help="folder for screenshots")
    parser.add_argument("method", choices=sorted(METHODS))
    parser.add_argument("target", choices=sorted(TARGETS))
    args = parser.parse_args()
    method_class = METHODS[args.method]

    missing, installable = package_state(method_class.packages)
    if missing and not installable:
        print(f"skipped: {', '.join(missing)} not installed, and no package to install it from",
              file=sys.stderr)
        return SKIPPED
    if missing:
        print(f"{', '.join(missing)} can be installed but is not: run scripts/install-deps",
              file=sys.stderr)
        return 1
    for tool in ("xdotool", "xwininfo", "import", "gdbus"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/install-deps)", file=sys.stderr)
            return 1
    run_in_private_session()

    program = os.path.abspath(args.program)
    password = args.initial_password or initial_password_of(program)
    os.makedirs(args.out, exist_ok=True)
    # A home of its own: the input method's settings, user dictionary and
    # bus address stay in it, away from other runs and from the person's.
    home = tempfile.mkdtemp(prefix="lockbox-ime-home-")
    os.environ.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_CACHE_HOME=os.path.join(home, ".cache"),
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                      XDG_STATE_HOME=os.path.join(home, ".local", "state"))
    os.environ.update(method_class.env)
    name = f"ime_{args.method}_{args.target}"
    try:
        with Desktop() as desktop:
            method = method_class(desktop, home)
            try:
                method.start()
                session = ImeSession(desktop, program, password, method)
                TARGETS[args.target](session)
                if any(run.running() for run in desktop.programs):
                    desktop.screenshot(os.path.join(args.out, f"{name}.png"))
            except Exception:
                desktop.report_failure(os.path.join(args.out, f"{name}-failure.png"))
                if method.process is not None:
                    print(f"output of {method.name}:\n{method.output()}", file=sys.stderr)
                return 1
            finally:
                for run in desktop.programs:
                    if run.running():
                        run.popen.terminate()
                method.stop()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"{name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
