"""End-to-end tests: the built executable on real folders.

The executable comes from MORVANE_EXE. Each test checks what the user sees: the log on
standard error (timestamps matched by pattern), standard output, the exit status, the
folder afterwards, and whether the program waits for Enter.
"""

import errno
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

EXE = os.environ.get("MORVANE_EXE", "")
STAMP = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)")
BANNER = re.compile(r"Morvane 1\.0 .+ started\.")
USAGE = [
    "Usage  : Morvane.exe <path>",
    "Example: Morvane.exe C:\\TEMP\\images",
    "EASY   : Just drop a folder in my icon!",
    "Press 'Enter' to continue...",
]
MATCH = "We have a size and md5 match (same files), will now delete "
FOUND = "Found {} files. Will now compare sizes and if I find a pair will calculate md5 hashes..."
DONE = "Done. Killed {} identical copies. Press 'Enter' to continue..."
# Long enough that a program which does not wait has surely ended; a slow machine can only
# make a waiting program look more like one that waits.
STILL_WAITING = 0.5
ENDS_WITHIN = 30


class Result:
    def __init__(self, stdout: bytes, stderr: bytes, returncode: int):
        self.stdout = stdout.decode("utf-8", "surrogateescape")
        self.returncode = returncode
        self.lines = []
        for line in stderr.decode("utf-8", "surrogateescape").splitlines():
            stamped = STAMP.fullmatch(line)
            if not stamped:
                raise AssertionError(f"log line without timestamp: {line!r}")
            self.lines.append(stamped.group(1))
        if stderr and not stderr.endswith(b"\n"):
            raise AssertionError("the log does not end with a line end")


def start(args, cwd=None, prefix=(), exe=None):
    return subprocess.Popen([*prefix, exe or EXE, *args], cwd=cwd, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(process, stdin=b""):
    out, err = process.communicate(stdin, timeout=ENDS_WITHIN)
    return Result(out, err, process.returncode)


def run(args, stdin=b"", cwd=None):
    """Runs to the end with the given input, then end of input."""
    return finish(start(args, cwd), stdin)


def run_without_answer(test, args, prefix=(), exe=None):
    """Runs with standard input left open and unanswered: the program must end by itself."""
    process = start(args, prefix=prefix, exe=exe)
    try:
        process.wait(timeout=ENDS_WITHIN)
    except subprocess.TimeoutExpired:
        process.kill()
        test.fail("the program waited for Enter")
    return finish(process)


def assert_waits(test, process):
    with test.assertRaises(subprocess.TimeoutExpired, msg="the program did not wait"):
        process.wait(timeout=STILL_WAITING)


class Folder:
    """A fresh temporary folder that holds the target and anything beside it."""

    def __init__(self, test, name="target"):
        self.root = Path(tempfile.mkdtemp(prefix="morvane-e2e-"))
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.path = self.root / name
        self.path.mkdir()

    def write(self, name, content, modified=1_600_000_000):
        path = self.path / name
        path.write_bytes(content)
        os.utime(path, ns=(modified * 10**9, modified * 10**9))
        return path

    def names(self):
        return sorted(os.listdir(self.path))


class ArgumentAndTargetErrors(unittest.TestCase):
    def test_wrong_argument_counts_show_usage_and_touch_nothing(self):
        folder = Folder(self)
        folder.write("a", b"same", 1)
        folder.write("b", b"same", 2)
        for args, error in [([], "Error: Need path in command line."),
                            ([str(folder.path)] * 2, "Error: More than 1 command line argument given.")]:
            with self.subTest(args=len(args)):
                result = run(args)
                self.assertRegex(result.lines[0], BANNER)
                self.assertEqual(result.lines[1:], [error, *USAGE])
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.returncode, 0)
        self.assertEqual(folder.names(), ["a", "b"])

    def test_unusable_targets_are_reported_on_stdout_without_pause(self):
        folder = Folder(self)
        file = folder.write("plain.txt", b"x")
        cases = [("", "Cannot access ."),
                 (str(folder.root / "missing"), f"Cannot access {folder.root / 'missing'}."),
                 (str(file), f"{file} is not a directory!")]
        for target, message in cases:
            with self.subTest(target=target):
                result = run_without_answer(self, [target])
                self.assertEqual(len(result.lines), 1)
                self.assertRegex(result.lines[0], BANNER)
                self.assertEqual(result.stdout, message)
                self.assertEqual(result.returncode, 0)

    def test_unreadable_folder_logs_the_listing_error_without_pause(self):
        folder = Folder(self)
        prefix, exe = (), None
        if os.geteuid() == 0:
            # Root reads everything: drop to an unprivileged user who can reach the folder
            # and a copy of the program, but not list the folder.
            if not shutil.which("setpriv"):
                self.skipTest("running as root and setpriv is missing")
            exe = folder.root / "Morvane"
            shutil.copy(EXE, exe)
            os.chmod(folder.root, 0o755)
            prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        os.chmod(folder.path, 0)
        self.addCleanup(os.chmod, folder.path, 0o755)
        result = run_without_answer(self, [str(folder.path)], prefix=prefix, exe=exe)
        self.assertEqual(result.lines[1:], [f'Reading "{folder.path}" into slice...',
                                            f"Error while reading directory: {os.strerror(errno.EACCES)}"])
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.returncode, 0)


class Runs(unittest.TestCase):
    def test_typical_run_keeps_the_older_copy(self):
        folder = Folder(self)
        folder.write("a.jpg", b"picture", 100)
        folder.write("b.jpg", b"picture", 200)
        folder.write("c.png", b"other picture")
        result = run([str(folder.path)], b"\n")
        self.assertRegex(result.lines[0], BANNER)
        self.assertEqual(result.lines[1:], [f'Reading "{folder.path}" into slice...',
                                            FOUND.format(3), MATCH + "b.jpg", DONE.format(1)])
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(folder.names(), ["a.jpg", "c.png"])

    def test_folder_without_files_reports_zero(self):
        for subfolders in ([], ["sub1", "sub2"]):
            with self.subTest(subfolders=subfolders):
                folder = Folder(self)
                for name in subfolders:
                    (folder.path / name).mkdir()
                result = run([str(folder.path)])
                self.assertEqual(result.lines[2:], [FOUND.format(0), DONE.format(0)])

    def test_target_is_used_exactly_as_given(self):
        folder = Folder(self)
        # Two dangling links of one size: their open errors show the paths the program forms.
        os.symlink("gone-1", folder.path / "x")
        os.symlink("gone-2", folder.path / "y")
        folder.write("a", b"same", 1)
        folder.write("b", b"same", 2)
        os.symlink("target", folder.root / "link-to-target")
        cases = [(str(folder.path) + "/", None), ("target", folder.root),
                 (str(folder.root / "link-to-target"), None)]
        for target, cwd in cases:
            with self.subTest(target=target):
                folder.write("b", b"same", 2)
                result = run([target], cwd=cwd)
                missing = os.strerror(errno.ENOENT)
                self.assertEqual(result.lines[1:], [
                    f'Reading "{target}" into slice...',
                    FOUND.format(4),
                    MATCH + "b",
                    f"Error while opening file '{target}/x': {missing}",
                    f"Error while opening file '{target}/y': {missing}",
                    f"Error while opening file '{target}/y': {missing}",
                    f"Error while opening file '{target}/x': {missing}",
                    DONE.format(1),
                ])
                self.assertEqual(folder.names(), ["a", "x", "y"])

    def test_names_are_written_as_they_are(self):
        folder = Folder(self, 'fäll %s %n "q"')
        older = '%n%s\'"é.txt'
        newer = "100%s 'ü' %v.txt"
        folder.write(older, b"same", 1)
        folder.write(newer, b"same", 2)
        result = run([str(folder.path)])
        self.assertEqual(result.lines[1:], [f'Reading "{folder.path}" into slice...',
                                            FOUND.format(2), MATCH + newer, DONE.format(1)])
        self.assertEqual(folder.names(), [older])


class WaitForEnter(unittest.TestCase):
    def test_waits_until_a_line_end_or_a_first_non_blank(self):
        folder = Folder(self)
        for args in ([], [str(folder.path)]):
            for answer in (b"\n", b" \t\r\n", b"  x", b"y"):
                with self.subTest(args=args, answer=answer):
                    process = start(args)
                    assert_waits(self, process)
                    process.stdin.write(answer)
                    process.stdin.flush()
                    process.wait(timeout=ENDS_WITHIN)
                    self.assertEqual(finish(process).returncode, 0)

    def test_blanks_alone_do_not_end_the_wait(self):
        process = start([])
        process.stdin.write(b" \t\r")
        process.stdin.flush()
        assert_waits(self, process)
        self.assertEqual(finish(process, b"\n").returncode, 0)

    def test_end_of_input_ends_the_wait(self):
        folder = Folder(self)
        for args in ([], [str(folder.path)]):
            with self.subTest(args=args):
                process = start(args)
                process.stdin.close()
                process.wait(timeout=ENDS_WITHIN)
                self.assertEqual(process.returncode, 0)
                process.stdout.close()
                process.stderr.close()


if __name__ == "__main__":
    if not EXE:
        sys.exit("MORVANE_EXE must name the Morvane executable")
    unittest.main()
