#!/usr/bin/python3
"""Backup of many small files by the real Quillomet program, started by its own timetable,
beside the copy engine alone (backup_run) and cp -r, on the same tree in the same run.

usage: program_run.py path/to/Quillomet path/to/backup_run [WORKDIR]
Environment: SIZES (default "5000 50000" files of 1 KB, 100 per folder), RUNS (default 5),
ERRORS (default "20000": a tree of that many files none can read, 0 for none).

Every run copies into an empty target with the source in the page cache and no dirty data
left (sync before, not timed). backup_run and cp -r are timed from their start to their exit.
Quillomet runs offscreen with one timetable entry due every minute and logging on; its run is
timed from the first entry made in the target to its end-of-run line in the daily log. All
three run at the idle priority the program gives itself, so the machine's other work weighs on
them alike; the CPU time each spends (Quillomet's over the same span) is printed beside, as it
depends less on that other work. The same job is also run by the main window from its timetable
editor and from the USB prompt (window_run, beside backup_run), timed from the walk's start to
its end. Prints the medians of the runs.

The error case runs backup_run and Quillomet as the user nobody over files it may not read, so
that every file gives an error row in both lists and a log line (needs root; cp -r is not run)."""
import os
import random
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

quillomet = os.path.realpath(sys.argv[1])
engine = os.path.realpath(sys.argv[2])
runner = os.path.join(os.path.dirname(engine), "window_run")  # the editor's and the prompt's runs
work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(dir=os.environ.get("TMPDIR", "/var/tmp"))
os.makedirs(work, exist_ok=True)
sizes = [int(n) for n in os.environ.get("SIZES", "5000 50000").split()]
runs = int(os.environ.get("RUNS", "5"))
IDLE = ["nice", "-n", "19"]
errors = [int(n) for n in os.environ.get("ERRORS", "20000").split() if int(n) > 0]
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def make_tree(root, files, unreadable=False):
    rng = random.Random(files)
    pool = rng.randbytes(1 << 16)
    for i in range(files):
        folder = os.path.join(root, "d%04d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder)
        start = rng.randrange(len(pool) - 1024)
        with open(os.path.join(folder, "f%03d.dat" % (i % 100)), "wb") as out:
            out.write(pool[start:start + 1024])
            if unreadable:
                os.fchmod(out.fileno(), 0)


def listing(root):
    out = []
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            out.append((os.path.relpath(p, root), os.path.getsize(p)))
    return sorted(out)


def fresh(path, owner=None):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path, exist_ok=True)
    if owner is not None:
        os.chown(path, owner, owner)
    subprocess.run(["sync"], check=True)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_cpu(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed(command, env=None, prefix=(), check=True):
    """Wall time and CPU time of a command."""
    cpu = children_cpu()
    start = time.monotonic()
    subprocess.run(list(prefix) + IDLE + command, check=check, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL if not check else None)
    return time.monotonic() - start, children_cpu() - cpu


def make_home(case, timetable, owner=None):
    """A home of its own for one start of the program: its settings (logging on, no sound,
    pop-up or mail) and timetable; the environment and data folder to run it with."""
    home = os.path.join(work, "home-" + case)
    shutil.rmtree(home, ignore_errors=True)
    data = os.path.join(home, "data", "Quillomet")
    runtime = os.path.join(home, "run")
    os.makedirs(data)
    os.makedirs(runtime, mode=0o700)
    with open(os.path.join(data, "serie.ini"), "w") as f:
        f.write("[Form1]\nCheckBox_12=1\nCheckBox_13=0\nCheckBox_14=0\nCheckBox_16=0\n")
    with open(os.path.join(data, "quillo-vz.dat"), "w") as f:
        f.write(timetable)
    if owner is not None:
        for folder, subfolders, names in os.walk(home):
            for n in [folder] + [os.path.join(folder, x) for x in subfolders + names]:
                os.chown(n, owner, owner)
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
           "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_RUNTIME_DIR": runtime,
           "QT_QPA_PLATFORM": "offscreen"}
    return env, data


def window_run(src, dst, case, mode, owner=None, prefix=()):
    """The same job run by the main window from its timetable editor, or from the USB prompt
    ("--prompt"): wall and CPU time as window_run measures them (walk start to end)."""
    env, _ = make_home(case, "\n", owner)
    fresh(dst, owner)
    out = subprocess.run(list(prefix) + IDLE + [runner, src, dst] + ([mode] if mode else []), env=env,
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


def program_run(src, dst, case, owner=None, prefix=()):
    env, data = make_home(case, "\n1|0|0|0|0|0|0|0|0|%s|*.*|%s|1|0|\n" % (src, dst), owner)
    fresh(dst, owner)
    child = subprocess.Popen(list(prefix) + [quillomet], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 150
        while not os.listdir(dst):
            if time.monotonic() > deadline or child.poll() is not None:
                raise SystemExit("Quillomet did not start the entry")
            time.sleep(0.0005)
        start, cpu = time.monotonic(), process_cpu(child.pid)
        end_line = (";%s;%s;*.*;oui;" % (src, dst)).encode()
        read = {}  # log name: bytes looked at so far

        def ended():  # reads only what the log gained, as an error run writes a line per file
            for n in [n for n in os.listdir(data) if n.endswith(".log")]:
                with open(os.path.join(data, n), "rb") as f:
                    f.seek(max(0, read.get(n, 0) - len(end_line)))
                    new = f.read()
                    read[n] = f.tell()
                if end_line in new:
                    return True
            return False

        while not ended():
            if child.poll() is not None:
                raise SystemExit("Quillomet ended during the run")
            time.sleep(0.001)
        return time.monotonic() - start, process_cpu(child.pid) - cpu
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


print("machine: %d cores, load average %s, %s" % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3]),
      subprocess.run(["findmnt", "-no", "FSTYPE", "-T", work], capture_output=True, text=True).stdout.strip()))
print("%9s %16s %7s %16s %15s %14s %14s" % ("files", "backup_run (CPU)", "cp -r", "timetable (CPU)", "ratio (CPU)",
                                             "editor, ratio", "prompt, ratio"))


def measure(label, src, dst, expected, owner=None, prefix=(), with_cp=True):
    """Times each way of running the job on the tree, RUNS times, and prints the medians."""
    engine_data = os.path.join(work, "engine-data-%s" % owner)
    fresh(engine_data, owner)
    engine_env = dict(os.environ, XDG_DATA_HOME=engine_data)
    times = {"engine": [], "cp": [], "program": [], "editor": [], "prompt": []}
    for i in range(runs):
        fresh(dst, owner)
        times["engine"].append(timed([engine, src, dst, "*.*", "--subdirs"], engine_env, prefix, check=with_cp))
        assert listing(dst) == expected, "backup_run: the target is not what it should be"
        if with_cp:
            fresh(dst)
            times["cp"].append(timed(["cp", "-r", src + "/.", dst + "/"]))
        case = "%s-%d" % (label.replace(" ", "-"), i)
        times["program"].append(program_run(src, dst, case, owner, prefix))
        assert listing(dst) == expected, "Quillomet: the target is not what it should be"
        for mode, key in (("", "editor"), ("--prompt", "prompt")):
            if os.path.exists(runner):
                times[key].append(window_run(src, dst, "%s-%s" % (key, case), mode, owner, prefix))
                assert listing(dst) == expected, "Quillomet (%s): the target is not what it should be" % key
    med = {k: (statistics.median(t[0] for t in v), statistics.median(t[1] for t in v)) if v else None
           for k, v in times.items()}
    engine_wall, engine_cpu = med["engine"]
    ratio = lambda k: "%5.2fs %6.2fx" % (med[k][0], med[k][0] / engine_wall) if med[k] else "-"
    print("%9s %7.2fs (%5.2fs) %7s %7.2fs (%5.2fs) %6.2fx (%5.2fx) %14s %14s" %
          (label, engine_wall, engine_cpu, "%.2fs" % med["cp"][0] if med["cp"] else "-", med["program"][0],
           med["program"][1], med["program"][0] / engine_wall, med["program"][1] / max(engine_cpu, 0.01),
           ratio("editor"), ratio("prompt")), flush=True)
    return times


try:
    for files in sizes:
        src = os.path.join(work, "src%d" % files)
        if not os.path.isdir(src):
            make_tree(src, files)
        subprocess.run("find %s -type f -exec cat {} + > /dev/null" % src, shell=True, check=True)
        measure("%d" % files, src, os.path.join(work, "dst%d" % files), listing(src))
    for files in errors:  # every file an error row, as nobody
        os.chmod(work, 0o755)
        src = os.path.join(work, "unreadable%d" % files)
        if not os.path.isdir(src):
            make_tree(src, files, unreadable=True)
        subprocess.run("find %s > /dev/null" % src, shell=True, check=True)
        label = "%d err" % files
        measure(label, src, os.path.join(work, "dst-unreadable%d" % files), [], 65534, NOBODY, with_cp=False)
        for i in range(runs):
            data = os.path.join(work, "home-%s-%d" % (label.replace(" ", "-"), i), "data", "Quillomet")
            told = sum(open(os.path.join(data, n), errors="replace").read().count(" Erreur F ;")
                       for n in os.listdir(data) if n.endswith(".log"))
            assert told > files, "Quillomet: %d error lines for %d files" % (told, files)
finally:
    if len(sys.argv) <= 3:
        shutil.rmtree(work, ignore_errors=True)
