"""End-to-end tests: the built executable on real folders.

The executable comes from MORVANE_EXE, run through MORVANE_EMULATOR when that is set
(Wine, for Morvane.exe). Each test checks what the user sees: the log on standard error
(timestamps matched by pattern), standard output, the exit status, the folder afterwards,
and whether the program waits for Enter.
"""

import errno
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

EXE = os.environ.get("MORVANE_EXE", "")
EMULATOR = [os.environ["MORVANE_EMULATOR"]] if os.environ.get("MORVANE_EMULATOR") else []
# Windows builds only: starts a program with an exact command line, as cmd and Explorer do.
LAUNCHER = os.environ.get("MORVANE_LAUNCHER", "")
WINDOWS = EXE.lower().endswith(".exe")
SANITIZED = os.environ.get("MORVANE_SANITIZED") == "1"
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


def native(path):
    """The path as the program is given it: under Wine, drive Z: is the Unix root."""
    return "Z:" + str(path).replace("/", "\\") if WINDOWS else str(path)


# Error texts are the platform's own; Wine has none for some codes.
def error_text(code):
    return re.compile(".+") if WINDOWS else os.strerror(code)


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
    return subprocess.Popen([*prefix, *EMULATOR, exe or EXE, *args], cwd=cwd, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(process, stdin=b""):
    out, err = process.communicate(stdin, timeout=ENDS_WITHIN)
    return Result(out, err, process.returncode)


def run(args, stdin=b"", cwd=None):
    """Runs to the end with the given input, then end of input."""
    return finish(start(args, cwd), stdin)


def run_line(line, stdin=b"", cwd=None):
    """Runs Morvane.exe with exactly this command line after its own quoted name."""
    env = dict(os.environ, MORVANE_COMMAND_LINE=f'"{native(EXE)}" {line}')
    process = subprocess.Popen([*EMULATOR, LAUNCHER], cwd=cwd, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return finish(process, stdin)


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


def assert_lines(test, lines, expected):
    """Compares log messages; an expected entry may be a pattern for the whole message."""
    test.assertEqual(len(lines), len(expected), lines)
    for line, want in zip(lines, expected):
        if isinstance(want, re.Pattern):
            test.assertRegex(line, want)
        else:
            test.assertEqual(line, want)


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

    def socket(self, name):
        """A Unix socket: listed like a file, but it cannot be opened for reading."""
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(str(self.path / name))

    def names(self):
        return sorted(os.listdir(self.path))


class ArgumentAndTargetErrors(unittest.TestCase):
    def test_wrong_argument_counts_show_usage_and_touch_nothing(self):
        folder = Folder(self)
        folder.write("a", b"same", 1)
        folder.write("b", b"same", 2)
        for args, error in [([], "Error: Need path in command line."),
                            ([native(folder.path)] * 2,
                             "Error: More than 1 command line argument given.")]:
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
        missing = native(folder.root / "missing")
        cases = [("", "Cannot access ."), (missing, f"Cannot access {missing}."),
                 (native(file), f"{native(file)} is not a directory!")]
        for target, message in cases:
            with self.subTest(target=target):
                result = run_without_answer(self, [target])
                self.assertEqual(len(result.lines), 1)
                self.assertRegex(result.lines[0], BANNER)
                self.assertEqual(result.stdout, message)
                self.assertEqual(result.returncode, 0)

    @unittest.skipIf(WINDOWS, "Wine run as root reads every folder")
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
        result = run([native(folder.path)], b"\n")
        self.assertRegex(result.lines[0], BANNER)
        self.assertEqual(result.lines[1:], [f'Reading "{native(folder.path)}" into slice...',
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
                result = run([native(folder.path)])
                self.assertEqual(result.lines[2:], [FOUND.format(0), DONE.format(0)])

    def test_target_is_used_exactly_as_given(self):
        folder = Folder(self)
        # Two sockets of one size: their open errors show the paths the program forms.
        folder.socket("x")
        folder.socket("y")
        folder.write("a", b"same", 1)
        os.symlink("target", folder.root / "link-to-target")
        separator = "\\" if WINDOWS else "/"
        cases = [(native(folder.path) + separator, None), ("target", folder.root),
                 (native(folder.root / "link-to-target"), None)]
        for target, cwd in cases:
            with self.subTest(target=target):
                folder.write("b", b"same", 2)
                result = run([target], cwd=cwd)
                cannot_open = error_text(errno.ENXIO)
                opening = [f"Error while opening file '{target}/{name}': " for name in "xyyx"]
                if WINDOWS:
                    opening = [re.compile(re.escape(line) + ".+") for line in opening]
                else:
                    opening = [line + cannot_open for line in opening]
                assert_lines(self, result.lines[1:], [
                    f'Reading "{target}" into slice...', FOUND.format(4), MATCH + "b",
                    *opening, DONE.format(1)])
                self.assertEqual(folder.names(), ["a", "x", "y"])

    def test_names_are_written_as_they_are(self):
        # Windows names cannot hold a double quote.
        quote = "'" if WINDOWS else '"'
        folder = Folder(self, f"fäll %s %n {quote}q{quote}")
        older = f"%n%s'{quote}é.txt"
        newer = "100%s 'ü' %v.txt"
        folder.write(older, b"same", 1)
        folder.write(newer, b"same", 2)
        result = run([native(folder.path)])
        self.assertEqual(result.lines[1:], [f'Reading "{native(folder.path)}" into slice...',
                                            FOUND.format(2), MATCH + newer, DONE.format(1)])
        self.assertEqual(folder.names(), [older])

    @unittest.skipIf(WINDOWS, "Windows names hold no control characters")
    def test_control_characters_in_names_are_shown_as_escapes(self):
        folder = Folder(self, "new\nline")
        folder.write("a", b"same", 1)
        folder.write("a\x1b[2J\rforged", b"same", 2)
        result = run([str(folder.path)])
        shown = str(folder.path).replace("\n", "\\n")
        self.assertEqual(result.lines[1:], [f'Reading "{shown}" into slice...', FOUND.format(2),
                                            MATCH + "a\\x1b[2J\\rforged", DONE.format(1)])
        missing = folder.root / "no\tsuch"
        self.assertEqual(run_without_answer(self, [str(missing)]).stdout,
                         f"Cannot access {str(missing).replace(chr(9), chr(92) + 't')}.")


    @unittest.skipIf(WINDOWS or SANITIZED, "an address-space limit needs a native build "
                     "without the sanitizers' shadow memory")
    def test_memory_that_runs_out_ends_the_run_with_a_message(self):
        folder = Folder(self)
        for i in range(3):  # small files of one size, read ahead into a buffer of megabytes
            folder.write(str(i), bytes([i]) * 1000, 1_600_000_000 + i)
        # The address space grows until the run gets through. Below that, every run that got
        # as far as its banner must end with the message and status 1, never an abort.
        told = False
        for mib in range(4, 1024, 2):
            def limit(size=mib << 20):
                resource.setrlimit(resource.RLIMIT_AS, (size, size))
            finished = subprocess.run([EXE, native(folder.path)], preexec_fn=limit,
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=ENDS_WITHIN)
            log = finished.stderr.decode("utf-8", "replace")
            if finished.returncode == 0:
                break
            if "started." not in log:  # the loader could not start it at all
                continue
            self.assertEqual(finished.returncode, 1, f"{mib} MiB: {log}")
            self.assertRegex(log, r"Error: Out of memory\. .*\n$")
            told = True
        self.assertTrue(told, "no limit ran out of memory after the banner")
        self.assertEqual(folder.names(), ["0", "1", "2"])

    @unittest.skipIf(WINDOWS or SANITIZED, "an address-space limit needs a native build "
                     "without the sanitizers' shadow memory")
    @unittest.skipUnless(len(os.sched_getaffinity(0)) > 1 if hasattr(os, "sched_getaffinity")
                         else False, "one CPU here")
    def test_the_address_space_a_run_needs_does_not_grow_with_the_cpus(self):
        every_cpu = os.sched_getaffinity(0)
        # Pairs of files longer than one read, each pair its own size: digests and reads that
        # the threads share.
        contents = [os.urandom(300_000 + i) for i in range(8)]

        def completes(mib, cpus):
            folder = Folder(self)
            for i, content in enumerate(contents):
                folder.write(f"{i}a", content, 1_600_000_000)
                folder.write(f"{i}b", content, 1_600_000_001)

            def limit():
                os.sched_setaffinity(0, cpus)
                resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
            finished = subprocess.run([EXE, native(folder.path)], preexec_fn=limit,
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=ENDS_WITHIN)
            return finished.returncode == 0 and finished.stderr.decode().endswith(
                DONE.format(len(contents)) + "\n")

        low, high = 4, 1024  # the least that one CPU needs lies above low, at most high
        self.assertTrue(completes(high, {min(every_cpu)}), "one CPU: no run within 1 GiB")
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (low, middle) if completes(middle, {min(every_cpu)}) else (middle, high)
        # A thread's stack (1 MiB) and what it allocates, not an arena and a stack limit each.
        more = 2 * (len(every_cpu) - 1) + 2
        self.assertTrue(completes(high + more, every_cpu),
                        f"{len(every_cpu)} CPUs need more than {high} + {more} MiB, one CPU {high}")


class Interference(unittest.TestCase):
    def test_a_log_reader_that_goes_away_does_not_end_the_run(self):
        # As `Morvane DIR 2>&1 | head -3` does: every write to the log then fails.
        folder = Folder(self)
        for i in range(4):
            folder.write(str(i), b"same", 1_600_000_000 + i)
        process = subprocess.Popen([*EMULATOR, EXE, native(folder.path)], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        process.stderr.close()
        self.assertEqual(process.wait(timeout=ENDS_WITHIN), 0)
        self.assertEqual(folder.names(), ["0"])

    @unittest.skipUnless(WINDOWS, "a case-sensitive folder seen through Windows")
    def test_removal_never_reaches_a_name_of_other_case(self):
        # Windows folds case where Linux does not: once A is gone, "A" would open a.
        folder = Folder(self)
        folder.write("A", b"same", 3)
        folder.write("a", b"same", 1)
        folder.write("b", b"same", 2)
        result = run([native(folder.path)])
        assert_lines(self, result.lines[3:], [
            MATCH + "A", MATCH + "A",
            re.compile(re.escape("Error while deleting A: cannot read it to compare with b: ") + ".+"),
            DONE.format(1)])
        self.assertEqual(folder.names(), ["a", "b"])


class Progress(unittest.TestCase):
    @unittest.skipIf(WINDOWS, "a terminal's title, on POSIX")
    def test_a_terminal_shows_the_progress_in_its_title_and_gets_its_own_back(self):
        folder = Folder(self)
        folder.write("a", b"same", 1)
        folder.write("b", b"same", 2)
        master, terminal = os.openpty()
        process = subprocess.Popen([EXE, native(folder.path)], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        output = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the program closed its end
                break
            if not chunk:
                break
            output += chunk
        process.communicate(timeout=ENDS_WITHIN)
        os.close(master)
        text = output.decode()
        # The terminal's own title saved before the first of ours, and put back at the end.
        self.assertLess(text.index("\x1b[22;2t"), text.index("\x1b]2;"))
        self.assertTrue(text.endswith("\x1b[23;2t"), text)
        self.assertRegex(text, "\x1b\\]2;Morvane: [12] of 2 files, 0.0 MB read\x07")
        self.assertIn("\x1b]2;Morvane: done, 1 copy removed\x07", text)
        # Between the titles, the log as it goes anywhere else (a terminal ends lines in \r\n).
        log = re.sub("\x1b\\[2[23];2t|\x1b\\]2;[^\x07]*\x07", "", text).replace("\r\n", "\n")
        lines = Result(b"", log.encode(), 0).lines
        self.assertRegex(lines[0], BANNER)
        self.assertEqual(lines[2:], [FOUND.format(2), MATCH + "b", DONE.format(1)])

    def test_a_log_that_goes_to_a_pipe_holds_no_sequence(self):
        folder = Folder(self)
        folder.write("a", b"same", 1)
        folder.write("b", b"same", 2)
        process = start([native(folder.path)])
        out, err = process.communicate(b"\n", timeout=ENDS_WITHIN)
        self.assertNotIn(b"\x1b", err)
        self.assertEqual(Result(out, err, process.returncode).lines[-1], DONE.format(1))


@unittest.skipUnless(WINDOWS, "Windows path rules")
class WindowsPaths(unittest.TestCase):
    def test_names_ending_in_a_dot_or_a_blank_are_handled_like_any(self):
        # Win32 strips such endings from a path, unless it is an extended-length one.
        folder = Folder(self)
        for modified, name in enumerate(["x.", "y ", "z"]):
            folder.write(name, b"same", 1_600_000_000 + modified)
        result = run([native(folder.path)])
        self.assertEqual(result.lines[3:], [MATCH + "y ", MATCH + "z", DONE.format(2)])
        self.assertEqual(folder.names(), ["x."])

    @unittest.skipUnless(WINDOWS, "Win32 strips a last blank from a path's name")
    def test_a_folder_whose_name_ends_in_a_blank_is_not_its_twin(self):
        folder = Folder(self, "y ")
        twin = folder.root / "y"
        twin.mkdir()
        for place in (folder.path, twin):
            for name, modified in (("a", 1), ("b", 2)):
                (place / name).write_bytes(b"same")
                os.utime(place / name, ns=(modified * 10**9, modified * 10**9))
        result = run([native(folder.path)])
        self.assertEqual(result.lines[2:], [FOUND.format(2), MATCH + "b", DONE.format(1)])
        self.assertEqual(folder.names(), ["a"])
        self.assertEqual(sorted(os.listdir(twin)), ["a", "b"])

    @unittest.skipUnless(WINDOWS, "a rule of CommandLineToArgvW")
    def test_a_dropped_path_that_ends_in_a_backslash_arrives_whole(self):
        # Explorer passes "C:\" for a dropped drive; the backslash before the closing quote
        # makes it an escaped quote, and the argument arrives as C:".
        folder = Folder(self)
        folder.write("a", b"same", 1)
        folder.write("b", b"same", 2)
        result = run([native(folder.path) + '"'])
        self.assertEqual(result.lines[1:], [f'Reading "{native(folder.path)}\\" into slice...',
                                            FOUND.format(2), MATCH + "b", DONE.format(1)])
        self.assertEqual(folder.names(), ["a"])

    def test_every_spelling_of_the_target_cleans_that_folder(self):
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            self.skipTest("the Wine prefix is not known")
        folder = Folder(self)
        (folder.path / "sub").mkdir()
        drive = Path(prefix) / "dosdevices" / "y:"
        self.addCleanup(lambda: drive.unlink(missing_ok=True))
        # (target, what drive Y: stands for, working folder, the folder that is cleaned)
        cases = [("target", None, folder.root, folder.path),
                 (native(folder.path) + "\\", None, None, folder.path),
                 (native(folder.path).replace("\\", "/"), None, None, folder.path),
                 ("Y:\\", folder.path, None, folder.path),
                 # A bare drive is its current folder, which Wine takes from the working folder.
                 ("Y:", folder.root, folder.path / "sub", folder.path / "sub")]
        for target, mapped, cwd, cleaned in cases:
            with self.subTest(target=target):
                drive.unlink(missing_ok=True)
                if mapped:
                    drive.symlink_to(mapped)
                for place in (folder.path, folder.path / "sub"):
                    for name, modified in (("a", 1), ("b", 2)):
                        path = place / name
                        path.write_bytes(b"same")
                        os.utime(path, ns=(modified * 10**9, modified * 10**9))
                result = run([target], cwd=cwd)
                self.assertEqual(result.lines[1:], [f'Reading "{target}" into slice...',
                                                    FOUND.format(2), MATCH + "b", DONE.format(1)])
                self.assertEqual(sorted(os.listdir(cleaned)), ["a"] if cleaned != folder.path
                                 else ["a", "sub"])
                other = folder.path if cleaned != folder.path else folder.path / "sub"
                self.assertIn("b", os.listdir(other))


    @unittest.skipUnless(LAUNCHER, "a Windows command line, passed as it is written")
    def test_only_the_folder_named_is_cleaned_however_it_is_written(self):
        # GetFullPathNameW would drop the dot of "x." anywhere in a path and take "nul" for a
        # device, and so would Win32 for a path in the device namespace (\\.\); a dropped
        # folder's closing backslash takes its quote for a character.
        folder = Folder(self)
        names = ["x.", "x", "x.\\sub", "x\\sub", "nul", "aux.txt", "y ", "y"]
        for name in names:
            (folder.path / name.replace("\\", "/")).mkdir(parents=True, exist_ok=True)
        full = lambda name: native(folder.path) + "\\" + name
        spellings = [("full", lambda name: f'"{full(name)}"', None),
                     ("extended", lambda name: f'"\\\\?\\{full(name)}"', None),
                     ("device namespace", lambda name: f'"\\\\.\\{full(name)}"', None),
                     ("relative", lambda name: f'"{name}"', folder.path),
                     ("closing backslash", lambda name: f'"{full(name)}\\"', None)]
        for name in names:
            for label, spell, cwd in spellings:
                with self.subTest(folder=name, spelling=label):
                    for other in names:
                        for copy, modified in (("a", 1), ("b", 2)):
                            path = folder.path / other.replace("\\", "/") / copy
                            path.write_bytes(b"same")
                            os.utime(path, ns=(modified * 10**9, modified * 10**9))
                    result = run_line(spell(name), b"\n", cwd)
                    self.assertEqual(result.lines[2:], [FOUND.format(2), MATCH + "b",
                                                        DONE.format(1)])
                    for other in names:
                        left = os.listdir(folder.path / other.replace("\\", "/"))
                        self.assertEqual("b" in left, other != name, other)

    @unittest.skipUnless(LAUNCHER, "a Windows command line, passed as it is written")
    def test_two_dropped_folders_are_two_arguments(self):
        folder = Folder(self)
        (folder.path / "b").mkdir()
        target = native(folder.path)
        for line in (f'"{target}" "{target}\\b"', f'"Z:\\" "{target}\\b"'):
            with self.subTest(line=line):
                result = run_line(line, b"\n")
                self.assertEqual(result.lines[1:],
                                 ["Error: More than 1 command line argument given.", *USAGE])


class WaitForEnter(unittest.TestCase):
    def test_waits_until_a_line_end_or_a_first_non_blank(self):
        folder = Folder(self)
        for args in ([], [native(folder.path)]):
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
        for args in ([], [native(folder.path)]):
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
