"""The Windows installer as a user and an administrator meet it, under Wine.

check.py MSI LAUNCHER: reads the package's tables back, then in a fresh Wine prefix of its
own installs it silently, checks each file, shortcut and registry value, runs the folder
verbs' command lines as Explorer would on a folder whose name has blanks, letters beyond
ASCII and a trailing dot, installs another build of the same version and a later version
over it, refuses an earlier one, uninstalls silently and compares the prefix with what it
was before the install. LAUNCHER starts a program with an exact command line.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
STAMP = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)")
VERB = "Remove duplicates with Morvane"
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def fail(message):
    sys.exit(f"installer check: {message}")


def expect(condition, message):
    if not condition:
        fail(message)


def msi_table(msi, table):
    """The rows of one table, each a list of its columns (msiinfo's first three lines are the
    column names, their types and the table's key)."""
    text = subprocess.run(["msiinfo", "export", msi, table], check=True, capture_output=True,
                          text=True).stdout
    return [line.split("\t") for line in text.replace("\r", "").splitlines()[3:]]


def msi_properties(msi):
    return {row[0]: row[1] for row in msi_table(msi, "Property")}


def check_tables(msi):
    """What the package promises before anything runs it."""
    properties = msi_properties(msi)
    expect("ALLUSERS" not in properties, "ALLUSERS is set: the install would not be per user")
    summary = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True,
                             text=True).stdout
    # The summary's word count: 2 compressed, 8 no elevation needed.
    words = int(re.search(r"^Source: (\d+)", summary, re.M).group(1))
    expect(words & 8, f"the package asks for elevation (word count {words})")
    expect(re.search(r"^Template: x64;1033$", summary, re.M), "not an x64 package")
    upgrade = {row[6]: row for row in msi_table(msi, "Upgrade")}
    # VersionMinInclusive | VersionMaxInclusive: the same version is replaced too.
    expect(upgrade["WIX_UPGRADE_DETECTED"][4] == "768", f"upgrade row {upgrade}")
    expect(upgrade["WIX_DOWNGRADE_DETECTED"][4] == "2", f"downgrade row {upgrade}")
    expect(int(properties["ARPSIZE"]) > 0, "no ARPSIZE")
    return properties


class Prefix:
    """A Wine prefix of its own, whose user folders are folders inside it: Wine links the
    desktop and documents to the home folder, and nothing may land outside the prefix."""

    def __init__(self, root):
        self.home = root / "home"
        self.path = root / "wineprefix"
        self.home.mkdir()
        self.env = dict(os.environ, WINEPREFIX=str(self.path), HOME=str(self.home),
                        LC_ALL="C.UTF-8", WINEDEBUG="-all",
                        # No Mono or Gecko to offer; no menu entries in the home folder.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.wine("wineboot", "--init")
        self.settle()
        users = [p for p in (self.path / "drive_c/users").iterdir() if p.name != "Public"]
        expect(len(users) == 1, f"users in the prefix: {users}")
        self.user = users[0]
        for link in self.user.iterdir():
            if link.is_symlink():
                link.unlink()
                link.mkdir()
        self.settle()

    def wine(self, *args, extra_env=None, stdin=b""):
        return subprocess.run([WINE, *args], env=dict(self.env, **(extra_env or {})),
                              input=stdin, capture_output=True, timeout=300)

    def settle(self):
        """Waits for the server to end, which writes the registry to its files."""
        subprocess.run([WINESERVER, "-w"], env=self.env, check=True, timeout=120)

    def msiexec(self, *args):
        result = self.wine("msiexec", *args, "/qn")
        self.settle()
        return result.returncode

    def windows_path(self, path):
        """The Windows name of a path in the prefix's drive C:."""
        relative = Path(path).relative_to(self.path / "drive_c")
        return "C:\\" + str(relative).replace("/", "\\")

    def files(self):
        drive = self.path / "drive_c"
        return {str(p.relative_to(drive)) for p in drive.rglob("*")}

    def registry(self):
        """Every key of the prefix's registry with its values, as {root\\key: {name: data}}."""
        keys = {}
        for file, root in (("system.reg", "HKLM"), ("user.reg", "HKCU")):
            key = None
            for line in read_reg_lines(self.path / file):
                header = re.fullmatch(r"\[(.*)\] \d+", line)
                if header:
                    key = keys.setdefault(f"{root}\\{unescape(header.group(1))}", {})
                elif key is not None and not line.startswith("#"):
                    value = re.fullmatch(r'(@|"(?:[^"\\]|\\.)*")=(.*)', line)
                    if value:
                        name = "" if value.group(1) == "@" else unescape(value.group(1)[1:-1])
                        key[name] = value.group(2)
        return keys


def read_reg_lines(path):
    """The lines of one of Wine's registry files, a value continued over lines joined."""
    lines, pending = [], ""
    for line in path.read_text(encoding="utf-8", errors="surrogateescape").splitlines():
        if line.endswith("\\") and not line.endswith("\\\\"):
            pending += line[:-1].lstrip()
            continue
        lines.append(pending + (line.lstrip() if pending else line))
        pending = ""
    return lines


def unescape(text):
    return re.sub(r"\\x([0-9a-fA-F]{1,4})|\\(.)",
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), text)


def string_value(data):
    """The text of a string value as Wine writes it: "..." or str(2):"..."."""
    match = re.fullmatch(r'(?:str\(2\):)?"(.*)"', data)
    expect(match, f"not a string value: {data}")
    return unescape(match.group(1))


def products(registry):
    """The Installed apps entries of Morvane, by product code, wherever Wine writes them."""
    found = {}
    for key, values in registry.items():
        head, _, code = key.rpartition("\\")
        if head.endswith(UNINSTALL) and string_value(values.get("DisplayName", '""')) == "Morvane":
            found[code] = values
    return found


def check_installed(prefix, msi, exe, version):
    properties = msi_properties(msi)
    code = properties["ProductCode"]
    folder = prefix.user / "AppData/Local/Programs/Morvane"
    installed = folder / "Morvane.exe"
    expect(installed.is_file(), f"no {installed}")
    expect(installed.read_bytes() == exe.read_bytes(), "Morvane.exe is not the packaged one")
    target = prefix.windows_path(installed)

    shortcuts = [prefix.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Morvane.lnk",
                 prefix.user / "Desktop/Morvane.lnk",
                 prefix.user / "AppData/Roaming/Microsoft/Windows/SendTo/Morvane (remove duplicates).lnk"]
    for shortcut in shortcuts:
        expect(shortcut.is_file(), f"no shortcut {shortcut}")
        link = shortcut.read_bytes()
        expect(target.encode("utf-16-le") in link or target.encode() in link,
               f"{shortcut.name} does not lead to {target}")

    registry = prefix.registry()
    classes = "HKCU\\Software\\Classes\\Directory"
    for verb, placeholder in ((f"{classes}\\shell\\Morvane", "%1"),
                              (f"{classes}\\Background\\shell\\Morvane", "%V")):
        values = registry.get(verb, {})
        expect(string_value(values.get("", '""')) == VERB, f"{verb}: {values}")
        expect(string_value(values.get("Icon", '""')) == target, f"{verb}: {values}")
        command = string_value(registry.get(f"{verb}\\command", {}).get("", '""'))
        expect(command == f'"{target}" "{placeholder}"', f"{verb}\\command: {command}")

    entries = products(registry)
    expect(list(entries) == [code], f"Installed apps entries {list(entries)}, not [{code}]")
    entry = entries[code]
    for name, want in (("DisplayVersion", version), ("Publisher", "The Morvane developers"),
                       ("UninstallString", f"MsiExec.exe /X{code}"),
                       ("Size", properties["ARPSIZE"]),
                       ("InstallLocation", prefix.windows_path(folder) + "\\")):
        got = string_value(entry.get(name, '""'))
        expect(got == want, f"Installed apps {name}: {got!r}, not {want!r}")
    icon = prefix.user / f"AppData/Roaming/Microsoft/Installer/{code}/Morvane.ico"
    expect(icon.is_file(), f"no product icon {icon}")
    return registry


def run_verb(prefix, launcher, registry, verb, folder):
    """A folder's verb as Explorer runs it: the registered command, the folder's path in
    place of its placeholder, on a folder of two copies and another file."""
    folder.mkdir()
    for name, content, modified in (("a.jpg", b"picture", 100), ("b.jpg", b"picture", 200),
                                    ("c.png", b"other picture", 100)):
        (folder / name).write_bytes(content)
        os.utime(folder / name, (modified, modified))
    path = "Z:" + str(folder).replace("/", "\\")
    command = string_value(registry[f"{verb}\\command"][""])
    line = command.replace("%1", path).replace("%V", path)
    result = prefix.wine(launcher, extra_env={"MORVANE_COMMAND_LINE": line}, stdin=b"\n")
    log = [STAMP.fullmatch(l).group(1) for l in result.stderr.decode().splitlines()]
    want = [f'Reading "{path}" into slice...',
            "Found 3 files. Will now compare sizes and if I find a pair will calculate md5 hashes...",
            "We have a size and md5 match (same files), will now delete b.jpg",
            "Done. Killed 1 identical copies. Press 'Enter' to continue..."]
    expect(result.returncode == 0 and log[1:] == want, f"{line}: {result.returncode} {log}")
    expect(sorted(os.listdir(folder)) == ["a.jpg", "c.png"], f"{folder}: {os.listdir(folder)}")


def rebuilt(msi, scratch, name, version=None):
    """Another build of the package from the same files, a new product code, and another
    version where one is given."""
    stage = scratch / name
    shutil.copytree(Path(msi).parent, stage, ignore=shutil.ignore_patterns("*.msi"))
    if version:
        wxs = stage / "morvane.wxs"
        text = wxs.read_text()
        current = msi_properties(msi)["ProductVersion"]
        wxs.write_text(text.replace(f'"{current}"', f'"{version}"'))
    output = stage / f"{name}.msi"
    tools = Path(__file__).resolve().parents[2] / "tools"
    subprocess.run([tools / "make-msi", stage, output], check=True)
    return output


INSTALLER_STORES = re.compile(r"HK..\\Software\\Microsoft\\(Windows\\CurrentVersion\\)?Installer\\")


def leftovers(before, after, codes):
    """What the package left in the registry: keys and values that were not there before, or
    that name it. Windows Installer's own stores, which it makes at its first install, may
    stay as empty keys."""
    marks = [m.lower() for m in ("Morvane", *codes)]
    found = []
    for key, values in after.items():
        if key not in before:
            own_store = INSTALLER_STORES.match(key) and not values
            if not own_store or any(m in key.lower() for m in marks):
                found.append(key)
            continue
        for name, data in values.items():
            if name not in before[key] or any(m in (name + data).lower() for m in marks):
                found.append(f"{key}: {name}={data}")
    return found


def packed(code):
    """A GUID as Windows Installer files it in the registry: each group's characters
    reversed, the last two groups by pairs."""
    groups = code.strip("{}").split("-")
    pairs = lambda g: "".join(g[i:i + 2][::-1] for i in range(0, len(g), 2))
    return "".join(g[::-1] for g in groups[:3]) + pairs(groups[3]) + pairs(groups[4])


def main():
    msi, launcher = sys.argv[1], sys.argv[2]
    properties = check_tables(msi)
    version = properties["ProductVersion"]
    exe = Path(msi).parent / "Morvane.exe"
    scratch = Path(tempfile.mkdtemp(prefix="morvane-installer-"))
    try:
        prefix = Prefix(scratch)
        files_before, registry_before = prefix.files(), prefix.registry()

        expect(prefix.msiexec("/i", msi) == 0, "the silent install failed")
        registry = check_installed(prefix, msi, exe, version)
        # Blanks, letters beyond ASCII and a trailing dot, which Win32 paths would drop.
        for n, verb in enumerate(("shell", "Background\\shell")):
            run_verb(prefix, launcher, registry,
                     f"HKCU\\Software\\Classes\\Directory\\{verb}\\Morvane",
                     scratch / f"dups {n} ünï.")
        print(f"installed {Path(msi).name}: files, shortcuts, verbs and Installed apps entry; "
              "both verbs cleaned a folder")

        # Each replaces the one before: one entry, one set of files and keys.
        same = rebuilt(msi, scratch, "same-version")
        major, minor = version.split(".")[:2]
        later_version = f"{major}.{int(minor) + 1}.0.0"
        later = rebuilt(msi, scratch, "later-version", later_version)
        for package, its_version in ((same, version), (later, later_version)):
            expect(prefix.msiexec("/i", package) == 0, f"the upgrade to {package.name} failed")
            check_installed(prefix, package, exe, its_version)
        print(f"upgraded over the same version and to {later_version}")

        # Refused by the launch condition: Windows gives 1603, Wine's msiexec other codes.
        expect(prefix.msiexec("/i", msi) != 0, "an earlier version went in over a later")
        check_installed(prefix, later, exe, later_version)
        print("an earlier version is refused")

        code = msi_properties(later)["ProductCode"]
        expect(prefix.msiexec("/x", code) == 0, "the silent uninstall failed")
        # Windows Installer's own stores, which every Windows has, may stay if empty.
        stores = {"windows/Installer", str(prefix.user.relative_to(prefix.path / "drive_c") /
                                           "AppData/Roaming/Microsoft/Installer")}
        files_left = sorted(f for f in prefix.files() - files_before
                            if f not in stores or os.listdir(prefix.path / "drive_c" / f))
        expect(not files_left, f"files left after the uninstall: {files_left}")
        codes = [msi_properties(p)["ProductCode"] for p in (msi, same, later)]
        codes += [properties["UpgradeCode"]]
        codes += [packed(c) for c in codes]
        keys_left = leftovers(registry_before, prefix.registry(), codes)
        expect(not keys_left, "registry left after the uninstall:\n" + "\n".join(keys_left))
        print("uninstalled: no file and no registry key or value of the package left")
    finally:
        subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=str(scratch / "wineprefix")),
                       stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
