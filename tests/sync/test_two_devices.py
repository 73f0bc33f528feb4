#!/usr/bin/env python3
"""One notebook synced between two devices with Syncthing, lockbox-cli on both.

    test_two_devices.py LOCKBOX_CLI SCENARIO

LOCKBOX_CLI is the test build that seals quickly (lockbox_cli_quick). Each
scenario runs on a notebook in the clear (`legacy`: LockboxF.qxe) and on a
sealed one (`sealed`: LockboxF.sealed):

  entry_from_b_shows_on_a_{legacy,sealed}
      an entry imported on device B is listed by `ls` on device A once the
      devices are in sync; no conflict copy, and a sealed notebook never
      reaches the other device in the clear.
  imports_while_apart_{legacy,sealed}
      with the devices apart, an import on each side; once together again,
      Syncthing keeps one side's notebook and leaves the other's as a conflict
      copy on both: every entry is in one of the two, none lost. Then, when
      lockbox-cli has `merge`, the conflict copy is merged and both devices
      must list every entry added on either side.
  two_conflict_copies_merged_{legacy,sealed}
      a third device C shares the folder with A as B does. Apart, B and C
      each import an entry, then A does; A's notebook, written last, is kept,
      and B's and C's become two conflict copies on A at once (C's link
      resumed first, B's once the second in the first copy's name is past).
      Merged one after the other with lockbox-cli merge on A, all three
      devices list every entry added on any of them.

Exits 77 (skipped) when syncthing is not installed.
"""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import syncpair  # noqa: E402
from notebook_cli import FILE, Cli, write_config  # noqa: E402

CLI = None  # set from the command line
# The devices' state and logs as the last test left them, told on a failure.
LAST_REPORT = ""


def with_device_c(test):
    """Marks a test run with a third device C beside B."""
    test.device_c = True
    return test


class TwoDevices(unittest.TestCase):
    form = "legacy"

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="lockbox-sync-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        third = getattr(getattr(self, self._testMethodName), "device_c", False)
        self.sides = "abc" if third else "ab"
        self.folder = {side: os.path.join(self.work, side, "Lockbox") for side in self.sides}
        scratch = os.path.join(self.work, "scratch")
        os.makedirs(scratch)
        self.cli = Cli(CLI, scratch)
        # Device A holds the notebook to begin with; the others get it
        # through Syncthing.
        write_config(self.folder["a"])
        self.pair = syncpair.SyncPair(self.folder["a"], self.folder["b"], self.work,
                                      folder_c=self.folder.get("c"))
        self.addCleanup(self._stop_pair)
        self.pair.start()
        self.cli.import_entries(self.folder["a"], "Shared")
        if self.form == "sealed":
            self.cli.seal(self.folder["a"])
        files = self.pair.wait_in_sync()
        self.assertEqual(self._notebook_files(files), {FILE[self.form], "config.ini"},
                         "the other devices should have got the notebook from A, in its "
                         "form only")

    def _stop_pair(self):
        global LAST_REPORT
        LAST_REPORT = self.pair.report()
        self.pair.stop()

    @staticmethod
    def _notebook_files(files):
        # Each computer's lineage file travels with the notebook.
        return {name for name in files
                if ".sync-conflict-" not in name and ".lineage-" not in name}

    def _check_no_cleartext(self, files):
        if self.form == "sealed":
            self.assertFalse([n for n in files if n.endswith(".qxe")],
                             f"a sealed notebook reached a device in the clear: {sorted(files)}")

    def test_entry_from_b_shows_on_a(self):
        self.cli.import_entries(self.folder["b"], "FromB")
        files = self.pair.wait_in_sync()
        self.assertEqual(self.cli.websites(self.folder["a"]), ["Shared", "FromB"])
        self.assertEqual(self.pair.conflicts("a"), [], "one writer should leave no conflict")
        self._check_no_cleartext(files)

    def test_imports_while_apart(self):
        self.pair.disconnect()
        self.cli.import_entries(self.folder["a"], "FromA")
        self.cli.import_entries(self.folder["b"], "FromB")
        self.assertEqual(self.cli.websites(self.folder["a"]), ["Shared", "FromA"])
        self.assertEqual(self.cli.websites(self.folder["b"]), ["Shared", "FromB"])
        self.pair.reconnect()
        files = self.pair.wait_in_sync()
        self._check_no_cleartext(files)

        # What Syncthing does with two notebooks changed apart: one side's
        # becomes the notebook on both devices, the other's a conflict copy
        # beside it, also on both (wait_in_sync compared the folders).
        conflicts = self.pair.conflicts("a")
        name = re.compile(r"LockboxF\.sync-conflict-\d{8}-\d{6}-[A-Z0-9]{7}" +
                          re.escape(os.path.splitext(FILE[self.form])[1]) + "$")
        self.assertEqual(len(conflicts), 1, f"one conflict copy of the notebook: {sorted(files)}")
        self.assertRegex(conflicts[0], name)
        self.assertEqual(self._notebook_files(files), {FILE[self.form], "config.ini"},
                         "config.ini, the same on both sides, should not conflict")
        kept = self.cli.websites(self.folder["a"])
        self.assertEqual(self.cli.websites(self.folder["b"]), kept)
        copy = self.cli.websites_of_copy(self.folder["a"], conflicts[0], self.form)
        self.assertIn(kept, (["Shared", "FromA"], ["Shared", "FromB"]))
        self.assertEqual(sorted([kept[1], copy[1]]), ["FromA", "FromB"],
                         f"every entry in the notebook or its conflict copy: {kept} / {copy}")
        self.assertEqual(copy[0], "Shared")

        # Merging the conflict copy back: with lockbox-cli merge, on device A.
        if not self.cli.has_merge():
            self.skipTest("lockbox-cli has no merge command yet: the conflict copy stays "
                          "unmerged (the checks above passed)")
        for c in conflicts:
            self.cli.merge(self.folder["a"], c)
        self.pair.wait_in_sync()
        for side in "ab":
            self.assertEqual(sorted(self.cli.websites(self.folder[side])),
                             ["FromA", "FromB", "Shared"],
                             f"device {side.upper()} after the merge")


    @with_device_c
    def test_two_conflict_copies_merged(self):
        notebook = FILE[self.form]
        self.pair.disconnect()
        for side, website in (("b", "FromB"), ("c", "FromC")):
            self.cli.import_entries(self.folder[side], website)
            # Dated back: A's notebook, written after, is the one kept.
            self.pair.backdate(side, notebook)
        self.cli.import_entries(self.folder["a"], "FromA")
        # C first, then B: copies made in the same second would share a name.
        self.pair.reconnect("c")
        first = self.pair.wait_conflicts("a", 1)
        self.pair.wait_past_conflict(first[0])
        self.pair.reconnect("b")
        conflicts = self.pair.wait_conflicts("a", 2)
        files = self.pair.wait_in_sync()
        self._check_no_cleartext(files)
        self.assertEqual(self.cli.websites(self.folder["a"]), ["Shared", "FromA"],
                         "A's notebook, written last, should be kept")
        copies = sorted(self.cli.websites_of_copy(self.folder["a"], c, self.form)
                        for c in conflicts)
        self.assertEqual(copies, [["Shared", "FromB"], ["Shared", "FromC"]],
                         f"B's and C's notebooks should be the copies: {conflicts}")

        if not self.cli.has_merge():
            self.skipTest("lockbox-cli has no merge command yet")
        for c in conflicts:
            self.cli.merge(self.folder["a"], c)
        files = self.pair.wait_in_sync()
        self._check_no_cleartext(files)
        for side in self.sides:
            self.assertEqual(sorted(self.cli.websites(self.folder[side])),
                             ["FromA", "FromB", "FromC", "Shared"],
                             f"device {side.upper()} after both merges")
            self.assertEqual(self.pair.conflicts(side), [],
                             f"a conflict copy left on {side.upper()} after the merges")


class TwoDevicesSealed(TwoDevices):
    form = "sealed"


def main():
    global CLI
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    CLI, scenario = sys.argv[1], sys.argv[2]
    if syncpair.syncthing_path() is None:
        print("SKIPPED: syncthing is not installed (scripts/install-deps installs it)")
        sys.exit(77)
    test, form = scenario.rsplit("_", 1)
    cls = {"legacy": "TwoDevices", "sealed": "TwoDevicesSealed"}[form]
    started = time.monotonic()
    result = unittest.main(argv=[sys.argv[0], "-v", f"{cls}.test_{test}"], exit=False).result
    print(f"{scenario}: {time.monotonic() - started:.1f} s")
    if not result.wasSuccessful():
        print(LAST_REPORT)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
