#!/usr/bin/python3
"""Backup of many small files by the real Quillomet program, started by its own timetable,
beside the copy engine alone (backup_run) and cp -r, on the same tree in the same run.

usage: program_run.py path/to/Quillomet path/to/backup_run [WORKDIR]
Environment: SIZES (default "5000 50000" files of 1 KB, 100 per folder), RUNS (default 5).

Every run copies into an empty target with the source in the page cache and no dirty data
left (sync before, not timed). backup_run and cp -r are timed from their start to their exit.
Quillomet runs offscreen with one timetable entry due every minute and logging on; its run is
timed from the first entry made in the target to its end-of-run line in the daily log. All
three run at the idle priority the program gives itself, so the machine's other work weighs on
them alike; the CPU time each spends (Quillomet's over the same span) is printed beside, as it
depends less on that other work. Prints the medians of the runs."""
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
work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(dir=os.environ.get("TMPDIR", "/var/tmp"))
os.makedirs(work, exist_ok=True)
sizes = [int(n) for n in os.environ.get("SIZES", "5000 50000").split()]
runs = int(os.environ.get("RUNS", "5"))
IDLE = ["nice", "-n", "19"]


def make_tree(root, files):
    rng = random.Random(files)
    pool = rng.randbytes(1 << 16)
    for i in range(files):
        folder = os.path.join(root, "d%04d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(folder)
        start = rng.randrange(len(pool) - 1024)
        with open(os.path.join(folder, "f%03d.dat" % (i % 100)), "wb") as out:
            out.write(pool[start:start + 1024])


def listing(root):
    out = []
    for folder, _, names in os.walk(root):
        for n in names:
            p = os.path.join(folder, n)
            out.append((os.path.relpath(p, root), os.path.getsize(p)))
    return sorted(out)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    subprocess.run(["sync"], check=True)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def process_cpu(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed(command, env=None):
    """Wall time and CPU time of a command."""
    cpu = children_cpu()
    start = time.monotonic()
    subprocess.run(IDLE + command, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.monotonic() - start, children_cpu() - cpu


def program_run(src, dst, case):
    home = os.path.join(work, "home-" + case)
    shutil.rmtree(home, ignore_errors=True)
    data = os.path.join(home, "data", "Quillomet")
    runtime = os.path.join(home, "run")
    os.makedirs(data)
    os.makedirs(runtime, mode=0o700)
    with open(os.path.join(data, "serie.ini"), "w") as f:  # logging on, no sound, pop-up or mail
        f.write("[Form1]\nCheckBox_12=1\nCheckBox_13=0\nCheckBox_14=0\nCheckBox_16=0\n")
    with open(os.path.join(data, "quillo-vz.dat"), "w") as f:
        f.write("\n1|0|0|0|0|0|0|0|0|%s|*.*|%s|1|0|\n" % (src, dst))
    fresh(dst)
    env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
           "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_RUNTIME_DIR": runtime,
           "QT_QPA_PLATFORM": "offscreen"}
    child = subprocess.Popen([quillomet], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 150
        while not os.listdir(dst):
            if time.monotonic() > deadline or child.poll() is not None:
                raise SystemExit("Quillomet did not start the entry")
            time.sleep(0.0005)
        start, cpu = time.monotonic(), process_cpu(child.pid)
        logs = lambda: [n for n in os.listdir(data) if n.endswith(".log")]
        ended = lambda: any((";%s;%s;*.*;oui;" % (src, dst)) in open(os.path.join(data, n), errors="replace").read()
                            for n in logs())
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
print("%8s %18s %10s %18s %18s" % ("files", "backup_run (CPU)", "cp -r", "Quillomet (CPU)", "ratio (CPU ratio)"))
try:
    for files in sizes:
        src = os.path.join(work, "src%d" % files)
        dst = os.path.join(work, "dst%d" % files)
        if not os.path.isdir(src):
            make_tree(src, files)
        expected = listing(src)
        subprocess.run("find %s -type f -exec cat {} + > /dev/null" % src, shell=True, check=True)
        times = {"engine": [], "cp": [], "program": []}
        engine_env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "engine-data"))
        for i in range(runs):
            fresh(dst)
            times["engine"].append(timed([engine, src, dst, "*.*", "--subdirs"], engine_env))
            assert listing(dst) == expected, "backup_run: the target differs from the source"
            fresh(dst)
            times["cp"].append(timed(["cp", "-r", src + "/.", dst + "/"]))
            times["program"].append(program_run(src, dst, "%d-%d" % (files, i)))
            assert listing(dst) == expected, "Quillomet: the target differs from the source"
        wall = {k: statistics.median(t[0] for t in v) for k, v in times.items()}
        cpu = {k: statistics.median(t[1] for t in v) for k, v in times.items()}
        print("%8d %7.2fs (%5.2fs) %9.2fs %7.2fs (%5.2fs) %8.2fx (%5.2fx)" %
              (files, wall["engine"], cpu["engine"], wall["cp"], wall["program"], cpu["program"],
               wall["program"] / wall["engine"], cpu["program"] / max(cpu["engine"], 0.01)), flush=True)
finally:
    if len(sys.argv) <= 3:
        shutil.rmtree(work, ignore_errors=True)
