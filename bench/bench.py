#!/usr/bin/env python3
"""Measures Morvane side by side with its limit and its peers, and prints a table of ratios.

Each data set is made once, deterministically, under the work folder. Every run of a
program that deletes gets a fresh copy (hard links: no data is copied, and the copies are
still distinct files to each other); times are the best of several rounds, in each of which
every program runs once, with a hot cache, or with the page cache dropped before each run
(--cold, as root), as a user's first run meets the disk. Peak memory is the maximum resident set size, as /usr/bin/time -f %M
reports it.

- The limits are md5sum and the read limit (bench/read_limit.cpp: one reused buffer of
  1 MiB, plain read calls) over exactly the files that share a size; for a set with copies,
  "read+rm" reads them all and then removes every copy but the oldest, and "copies+rm"
  reads only both sides of every copy before the same removals: what any remover must read
  (freeing a removed copy's cache is part of the cost).
- The lanes' limit: MD5 in memory on one core, every kernel of lanes the processor runs
  against one message at a time through OpenSSL (bench/lanes.cpp), measured in the same
  run.
- The listing limit is find printing each file's size and time.
- For every data set, the bytes Morvane read (rchar of /proc/PID/io, taken while it waits
  for Enter at the end) against the bytes of the files it must hash. rchar counts read
  calls only: the small files read through io_uring are not in it.

- On a user's disk (--disk ssd|hdd, as root): the data sets live on an ext4 image on a loop
  device with direct I/O, so that the host's page cache holds none of it; every timed run
  reads through the block-I/O controller's throttle (cgroup v1 blkio.throttle, or v2
  io.max), with the page cache dropped before it. The read limit in the same run is the
  set's limit on that disk.

- On CPUs that are few or shared (--cpus N, --busy N): every program and limit may use only
  N of the CPUs, through taskset, and N other processes spin on them meanwhile.

Run: bench/run [--quick] [--cold] [--disk ssd|hdd] [--cpus N] [--busy N] [--repeat N]
     [--only SET]
"""

import argparse
import contextlib
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

MiB = 1 << 20


def write(path, data, mtime):
    path.write_bytes(data)
    os.utime(path, (mtime, mtime))


def make_large(folder, rng, scale):
    """About 600 files of 50 KiB to 8 MiB, a quarter of them copies."""
    originals = []
    for i in range(int(450 * scale)):
        path = folder / f"orig-{i:04d}.bin"
        write(path, rng.randbytes(rng.randint(50 * 1024, 8 * MiB)), 1_600_000_000 + i)
        originals.append(path)
    for i in range(int(150 * scale)):
        source = rng.choice(originals)
        write(folder / f"copy-{i:04d}.bin", source.read_bytes(), 1_700_000_000 + i)


def make_small(folder, rng, scale):
    """50,000 files of 1 to 8 KiB, a tenth of them copies."""
    originals = []
    for i in range(int(45_000 * scale)):
        path = folder / f"f{i:05d}"
        write(path, rng.randbytes(rng.randint(1024, 8192)), 1_600_000_000 + i)
        originals.append(path)
    for i in range(int(5_000 * scale)):
        write(folder / f"c{i:05d}", rng.choice(originals).read_bytes(), 1_700_000_000 + i)


def make_same_size(folder, rng, scale):
    """330 files of 4 MiB each, 30 of them copies."""
    originals = []
    for i in range(int(300 * scale)):
        path = folder / f"s{i:03d}"
        write(path, rng.randbytes(4 * MiB), 1_600_000_000 + i)
        originals.append(path)
    for i in range(int(30 * scale)):
        write(folder / f"t{i:03d}", rng.choice(originals).read_bytes(), 1_700_000_000 + i)


def make_near(folder, rng, scale):
    """40 files of 4 MiB, equal but for their last 16 bytes, and copies of 4 of them."""
    head = rng.randbytes(4 * MiB - 16)
    count = max(2, int(40 * scale))
    for i in range(count):
        write(folder / f"n{i:03d}", head + rng.randbytes(16), 1_600_000_000 + i)
    for i in range(max(1, int(4 * scale))):
        write(folder / f"m{i:03d}", (folder / f"n{i:03d}").read_bytes(), 1_700_000_000 + i)


def make_real(folder, rng, scale):
    """About 18,000 of this machine's own files (/usr/share, /usr/lib), flattened into one
    folder with their times: real sizes, real copies."""
    limit = int(18_000 * scale)
    count = 0
    for root in ("/usr/share", "/usr/lib"):
        for parent, folders, files in os.walk(root):
            folders.sort()
            for name in sorted(files):
                source = Path(parent) / name
                if count >= limit or source.is_symlink() or not source.is_file():
                    continue
                with contextlib.suppress(OSError):
                    shutil.copy2(source, folder / f"{count:05d}-{name}")
                    count += 1


def make_sparse(folder, rng, scale):
    """1,000,000 sparse files whose sizes all differ: no data on disk."""
    for i in range(int(1_000_000 * scale)):
        with open(folder / f"{i:06d}", "wb") as file:
            file.truncate(i + 1)


def make_random_pair(size):
    """Two equal files of random bytes: every byte must be read, none can be skipped."""
    def make(folder, rng, scale):
        chunk = 64 * MiB
        with open(folder / "a", "wb") as a, open(folder / "b", "wb") as b:
            for _ in range(max(1, int(size * scale) // chunk)):
                data = rng.randbytes(chunk)
                a.write(data)
                b.write(data)
        os.utime(folder / "a", (1_600_000_000, 1_600_000_000))
        os.utime(folder / "b", (1_700_000_000, 1_700_000_000))
    return make


def make_pair(size):
    def make(folder, rng, scale):
        for name, mtime in (("a", 1_600_000_000), ("b", 1_700_000_000)):
            with open(folder / name, "wb") as file:
                file.truncate(size)
            os.utime(folder / name, (mtime, mtime))
    return make


DATASETS = [
    ("large", make_large, "duplicate-heavy, 50 KiB to 8 MiB"),
    ("small", make_small, "50,000 files of 1 to 8 KiB"),
    ("same-size", make_same_size, "330 files of 4 MiB"),
    ("near", make_near, "40 files of 4 MiB that differ in their last bytes"),
    ("real", make_real, "18,000 of this machine's files, flattened"),
    ("sparse", make_sparse, "1,000,000 sizes, all different"),
    ("pair-1GiB", make_random_pair(1 << 30), "two equal 1 GiB files of random bytes"),
    ("pair-2KiB", make_pair(2048), "two equal 2 KiB files"),
    ("pair-2GiB", make_pair(2 << 30), "two equal sparse 2 GiB files"),
]


def must_hash(folder):
    """The names the sweep must hash: files whose size another file shares."""
    by_size = {}
    for entry in os.scandir(folder):
        by_size.setdefault(entry.stat().st_size, []).append(entry.name)
    return sorted(name for names in by_size.values() if len(names) > 1 for name in names)


def copy_sets(folder, names):
    """The sets of two or more identical files among `names`, each oldest first."""
    groups = {}
    for name in names:
        path = folder / name
        key = (path.stat().st_size, hashlib.md5(path.read_bytes()).digest())
        groups.setdefault(key, []).append(name)
    sets = [members for members in groups.values() if len(members) > 1]
    for members in sets:
        members.sort(key=lambda name: ((folder / name).stat().st_mtime_ns, name))
    return sets


def copies_to_remove(folder, names):
    """Of every set of identical files among `names`, all but the oldest."""
    return sorted(name for members in copy_sets(folder, names) for name in members[1:])


def lanes_table(lanes):
    """Lines of lanes, instruction set, GB/s and the ratio to one message at a time, from
    bench/lanes.cpp."""
    output = subprocess.run([lanes], check=True, capture_output=True, text=True).stdout
    return [line.split() for line in output.splitlines()]


# Reads a second and reads in bytes a second: a solid-state disk, and a spinning one, as a
# user's USB disk or laptop has them.
DISKS = {"ssd": (20_000, 500_000_000), "hdd": (150, 150_000_000)}


def run_quietly(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


@contextlib.contextmanager
def users_disk(work, kind):
    """Mounts the benchmark's ext4 image on a loop device with direct I/O under work/disk,
    and gives a command prefix that runs a program under that disk's read throttle."""
    image = work / "disk.img"
    mount_point = work / "disk"
    mount_point.mkdir(exist_ok=True)
    fresh = not image.exists()
    if fresh:  # sparse: only what the data sets write takes room
        with open(image, "wb") as file:
            file.truncate(64 << 30)
    device = run_quietly("losetup", "--direct-io=on", "--find", "--show", str(image))
    cgroup = None
    try:
        if fresh:
            run_quietly("mkfs.ext4", "-q", "-F", "-N", "1500000",
                        "-E", "lazy_itable_init=0,lazy_journal_init=0", device)
        run_quietly("mount", device, str(mount_point))
        numbers = Path(f"/sys/class/block/{Path(device).name}/dev").read_text().strip()
        iops, bps = DISKS[kind]
        cgroup = throttle_group(numbers, iops, bps)
        yield mount_point, ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"',
                            str(cgroup)], device
    finally:
        subprocess.run(["umount", str(mount_point)], capture_output=True)
        subprocess.run(["losetup", "-d", device], capture_output=True)
        if cgroup:
            cgroup.rmdir()


def throttle_group(numbers, iops, bps):
    """A cgroup of the benchmark's own whose reads from the device MAJ:MIN are throttled,
    through cgroup v1's blkio controller or v2's io controller, whichever the machine has."""
    v1 = Path("/sys/fs/cgroup/blkio")
    if (v1 / "blkio.throttle.read_bps_device").exists():
        group = v1 / "morvane-bench"
        group.mkdir(exist_ok=True)
        (group / "blkio.throttle.read_bps_device").write_text(f"{numbers} {bps}\n")
        (group / "blkio.throttle.read_iops_device").write_text(f"{numbers} {iops}\n")
        return group
    for root in (Path("/sys/fs/cgroup"), Path("/sys/fs/cgroup/unified")):
        controllers = root / "cgroup.controllers"
        if controllers.exists() and "io" in controllers.read_text().split():
            (root / "cgroup.subtree_control").write_text("+io\n")
            group = root / "morvane-bench"
            group.mkdir(exist_ok=True)
            (group / "io.max").write_text(f"{numbers} rbps={bps} riops={iops}\n")
            return group
    sys.exit("--disk needs the block-I/O controller (cgroup v1 blkio or v2 io)")


def drop_page_cache():
    subprocess.run(["sync"], check=True)
    Path("/proc/sys/vm/drop_caches").write_text("3\n")


def measure(command, cwd, work, cold, prefix=()):
    """Wall time in seconds and peak RSS in MiB of one run, under `prefix` (the disk's
    throttle)."""
    if cold:
        drop_page_cache()
    report = work / "rss"
    # A folder of the benchmark's own for programs that need none: what a peer leaves where
    # it runs (rmlint leaves a stamp file per run) stays there.
    scratch = work / "scratch"
    scratch.mkdir(exist_ok=True)
    start = time.perf_counter()
    # Standard input at its end: Morvane's final wait for Enter returns at once.
    finished = subprocess.run([*prefix, "/usr/bin/time", "-f", "%M", "-o", str(report), *command],
                              cwd=cwd or scratch, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if finished.returncode != 0:
        sys.exit(f"{command[0]} failed")
    return elapsed, int(report.read_text().split()[-1]) / 1024


def sectors_read(device):
    """The sectors of 512 bytes read from a block device since it was set up."""
    return int(Path(f"/sys/class/block/{Path(device).name}/stat").read_text().split()[2])


def bytes_read(morvane, source, work, device=None):
    """How many bytes Morvane read from files on a fresh copy of the data set, and where it
    is on `device`, how many the device gave, from a cold cache."""
    target = work / "run"
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-al", str(source), str(target)], check=True)
    if device:
        drop_page_cache()
        sectors = sectors_read(device)
    process = subprocess.Popen([morvane, str(target)], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for line in process.stderr:
        if b"Done. Killed" in line:
            break
    io = Path(f"/proc/{process.pid}/io").read_text()
    from_disk = (sectors_read(device) - sectors) * 512 if device else None
    process.stdin.close()
    process.stderr.read()
    process.wait()
    shutil.rmtree(target, ignore_errors=True)
    return int(re.search(r"rchar: (\d+)", io).group(1)), from_disk


def run_once(command_for, source, work, fresh, cold, prefix):
    target = source
    if fresh:
        target = work / "run"
        shutil.rmtree(target, ignore_errors=True)
        subprocess.run(["cp", "-al", str(source), str(target)], check=True)
    command, cwd = command_for(target)
    result = measure(command, cwd, work, cold, prefix)
    if fresh:
        shutil.rmtree(target, ignore_errors=True)
    return result


def best(runs, programs, source, work, cold, name, prefix=()):
    """The best time and the highest peak RSS of each program. The programs take turns in
    every round, so that a slow spell of a shared machine falls on all of them alike, and
    each round begins with the next program: on a throttled disk the first run of a round
    measured faster than the same build run second."""
    times = {program: [] for program, _, _ in programs}
    memory = {program: 0.0 for program, _, _ in programs}
    for turn in range(runs):
        first = turn % len(programs)
        for program, command_for, fresh in programs[first:] + programs[:first]:
            print(f"  {name}: {program} (round {turn + 1} of {runs})", file=sys.stderr, flush=True)
            elapsed, rss = run_once(command_for, source, work, fresh, cold, prefix)
            times[program].append(elapsed)
            memory[program] = max(memory[program], rss)
    return [(program, min(times[program]), memory[program]) for program, _, _ in programs]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--morvane", required=True, help="the Morvane executable")
    parser.add_argument("--work", required=True, help="folder for the data sets")
    parser.add_argument("--read-limit", required=True, help="the read limit's executable")
    parser.add_argument("--lanes", required=True, help="the lanes' speed executable")
    parser.add_argument("--repeat", type=int, default=3, help="runs per program (best is kept)")
    parser.add_argument("--quick", action="store_true", help="data sets at a tenth of the size")
    parser.add_argument("--only", action="append", help="measure only this data set (repeatable)")
    parser.add_argument("--cold", action="store_true", help="drop the page cache before each run")
    parser.add_argument("--disk", choices=sorted(DISKS),
                        help="on an ext4 image throttled as this kind of disk, cold (as root)")
    parser.add_argument("--baseline", help="another Morvane build, such as one of an earlier "
                        "commit, measured beside this one")
    parser.add_argument("--no-peers", action="store_true",
                        help="Morvane (and the baseline) against the limits only")
    parser.add_argument("--cpus", type=int,
                        help="every program, the limits included, may use only this many of "
                             "the CPUs the benchmark may use (the first ones)")
    parser.add_argument("--busy", type=int, default=0,
                        help="this many other processes spin meanwhile, on those CPUs")
    args = parser.parse_args()
    if (args.cold or args.disk) and os.geteuid() != 0:
        sys.exit("--cold and --disk drop the page cache, which only root can do: run as root")
    args.cold = args.cold or bool(args.disk)
    scale = 0.1 if args.quick else 1.0
    # Absolute: the programs run in other folders, and /usr/bin/time writes its report here.
    work = Path(args.work).resolve() / ("quick" if args.quick else "full")
    work.mkdir(parents=True, exist_ok=True)
    cpus = sorted(os.sched_getaffinity(0))[:args.cpus] if args.cpus else []
    pinned = ["taskset", "-c", ",".join(map(str, cpus))] if cpus else []
    with users_disk(work, args.disk) if args.disk else contextlib.nullcontext(
            (work, (), None)) as (place, prefix, device), spinning(args.busy, pinned):
        measure_all(args, scale, place, [*prefix, *pinned], device)


@contextlib.contextmanager
def spinning(count, pinned):
    """`count` processes that keep a CPU busy each, as other work on a shared machine does,
    on the CPUs the programs may use."""
    spinners = [subprocess.Popen([*pinned, "sh", "-c", "while :; do :; done"])
                for _ in range(count)]
    try:
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def measure_all(args, scale, work, prefix, device):
    """Every data set under `work`, on `device` if it is given, each program run under
    `prefix`."""
    reader = str(Path(args.read_limit).resolve())
    rows = []
    reads = []
    for name, make, description in DATASETS:
        if args.only and name not in args.only:
            continue
        source = work / name
        if not (work / f"{name}.done").exists():
            shutil.rmtree(source, ignore_errors=True)
            source.mkdir()
            print(f"making {name} ({description})", file=sys.stderr, flush=True)
            make(source, random.Random(name), scale)
            (work / f"{name}.done").touch()
        hashed = must_hash(source)
        if not args.cold:  # hot cache: read everything once
            subprocess.run([reader, *hashed], cwd=source, check=True)

        programs = [("Morvane", lambda t: ([args.morvane, str(t)], None), True)]
        if args.baseline:
            programs.append(("baseline", lambda t: ([args.baseline, str(t)], None), True))
        if name == "sparse":
            programs.append(("find (limit)", lambda t: (
                ["find", str(t), "-maxdepth", "1", "-printf", "%s %T@\\n"], None), False))
        else:
            programs += [("md5sum (limit)", lambda t: (["md5sum", "--", *hashed], t), False),
                         ("read (limit)", lambda t: ([reader, *hashed], t), False)]
            sets = copy_sets(source, hashed)
            doomed = sorted(name for members in sets for name in members[1:])
            if doomed:
                listed = work / f"{name}.copies"
                listed.write_bytes(b"".join(name.encode() + b"\0" for name in doomed))
                remove = 'list=$1; shift; "$@" && xargs -0 rm -f -- < "$list"'
                programs.append(("read+rm (limit)", lambda t: (
                    ["sh", "-c", remove, "sh", str(listed), reader, *hashed], t), True))
                # What a remover must read at least: both sides of every copy, in full.
                both = sorted(name for members in sets for name in members)
                programs.append(("copies+rm (limit)", lambda t: (
                    ["sh", "-c", remove, "sh", str(listed), reader, *both], t), True))
        if name in ("large", "small", "real", "same-size", "near", "pair-1GiB") and not args.no_peers:
            script = work / "rmlint.sh"
            programs += [("fdupes", lambda t: (["fdupes", "-dNq", str(t)], None), True),
                         ("jdupes", lambda t: (["jdupes", "-dNq", str(t)], None), True),
                         ("rdfind", lambda t: (["rdfind", "-deleteduplicates", "true",
                                                "-outputname", os.devnull, str(t)], None), True),
                         # duff lists all but one file of each set of copies; rm removes them.
                         ("duff", lambda t: (["sh", "-c", 'duff -re0 "$1" | xargs -0 -r rm',
                                              "sh", str(t)], None), True),
                         # rmlint writes a removal script, which then runs without asking.
                         ("rmlint", lambda t: (["sh", "-c",
                                                'rmlint -T df -o sh:"$2" "$1" >/dev/null && '
                                                'sh "$2" -d >/dev/null', "sh", str(t),
                                                str(script)], None), True)]
        results = best(args.repeat, programs, source, work, args.cold, name, prefix)
        must_read = sum((source / file).stat().st_size for file in hashed)
        sets = copy_sets(source, hashed)
        copies = sum((source / file).stat().st_size for members in sets for file in members)
        # The plain loop hashes every file of a shared size once, and reads both files of
        # each removal again: every copy but the oldest, beside the one it keeps.
        removed = sum((source / file).stat().st_size for members in sets for file in members[1:])
        reads.append((name, *bytes_read(args.morvane, source, work, device), must_read, copies,
                      must_read + 2 * removed))
        morvane = results[0][1]
        for program, seconds, rss in results:
            rows.append((name, program, seconds, morvane / seconds, rss))

    print("MD5 in memory on one core, best of 7 (bench/lanes.cpp): lanes at once, GB/s, "
          "and the ratio to one message at a time through OpenSSL.")
    print(f"{'lanes':>5} {'kernel':<10} {'GB/s':>6} {'ratio':>6}")
    for width, kernel, rate, ratio in lanes_table(args.lanes):
        print(f"{width:>5} {kernel:<10} {rate:>6} {ratio:>6}")
    print()
    where = f"cold, on a throttled {args.disk}" if args.disk else (
        "cold cache" if args.cold else "hot cache")
    where += f", {args.cpus or len(os.sched_getaffinity(0))} CPUs"
    if args.busy:
        where += f" with {args.busy} other processes spinning"
    print("Morvane against its limit and its peers: wall time, best of "
          f"{args.repeat}, {where}; "
          "ratio = Morvane's time / this program's time.")
    print(f"{'data set':<11} {'program':<17} {'seconds':>8} {'ratio':>7} {'peak RSS MiB':>13}")
    for name, program, seconds, ratio, rss in rows:
        print(f"{name:<11} {program:<17} {seconds:>8.3f} {ratio:>7.2f} {rss:>13.1f}")
    print()
    print("Bytes Morvane read (read calls, not what io_uring reads; on a disk, also what the "
          "device gave, cold) against the bytes of the files that share a size, of both "
          "sides of every copy, and of the plain loop (every file of a shared size hashed, "
          "both files read again before each removal).")
    print(f"{'data set':<11} {'read MiB':>9} {'disk MiB':>9} {'shared MiB':>11} "
          f"{'copies MiB':>11} {'plain MiB':>10} {'ratio':>6}")
    for name, read, from_disk, must, copies, plain in reads:
        disk = f"{from_disk / MiB:>9.1f}" if from_disk is not None else f"{'-':>9}"
        ratio = f"{read / plain:>6.2f}" if plain else f"{'-':>6}"
        print(f"{name:<11} {read / MiB:>9.1f} {disk} {must / MiB:>11.1f} {copies / MiB:>11.1f} "
              f"{plain / MiB:>10.1f} {ratio}")


if __name__ == "__main__":
    main()
