#!/usr/bin/env python3
"""Where the time of an intercom acknowledgement goes: runs bench/intercom_ack.py (its options
pass through) under `perf record` and splits each frame's ETX->ACK time into

    in        the kernel bringing the frame from the bus's end of the pseudo-terminal to
              Kestrova's (the tty worker, an ordinary kernel thread, waiting for a processor
              and running flush_to_ldisc),
    kestrova  from the frame in Kestrova's port to the write of its ACK (the reader thread),
    out       the kernel bringing the ACK back the same way,
    bench     the measuring thread reading it.

For the slowest frames it shows where the reader thread was off its processor meanwhile (the
kernel functions it slept in, the first function of the program, who woke it and how long it
then waited for the processor), and how long the scheduler tick paused on the reader's processor
and on any processor. A processor that is busy takes a tick every few milliseconds (4 at HZ 250);
a longer pause while it was not idle means it did not run at all: a virtual machine whose host
held that vCPU.

    bench/intercom_ack_trace.py [--keep DIR] [--slowest N] [intercom_ack.py options]

As root (perf records the whole machine; the reader thread is found by its real-time policy),
with perf installed. Run by hand, never as a test.
"""

import argparse
import bisect
import collections
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EVENT = re.compile(r"^\s*(.*?)\s+(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+):\s*(.*)$")
WORK = re.compile(r"work struct=?\s*(0x[0-9a-f]+)")


def descendants(root):
    """Pids of the processes below root."""
    children = collections.defaultdict(list)
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children[parent].append(int(name))
    found, todo = [], [root]
    while todo:
        for child in children[todo.pop()]:
            found.append(child)
            todo.append(child)
    return found


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def find_reader(bench, timeout=60):
    """The real-time thread of the Kestrova that the bench started, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in descendants(bench):
            if comm(pid) != "Kestrova":
                continue
            try:
                for tid in map(int, os.listdir("/proc/%d/task" % pid)):
                    if os.sched_getscheduler(tid) == os.SCHED_FIFO:
                        return tid
            except OSError:
                pass
        time.sleep(0.1)
    return None


def kernel_symbol(name):
    with open("/proc/kallsyms") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and fields[2] == name:
                return "0x" + fields[0]
    sys.exit("no symbol %s in /proc/kallsyms" % name)


def record(folder, bench, reader):
    flush = kernel_symbol("flush_to_ldisc")
    events = [
        # The reader's own switches, with where it slept; and idle, to tell it from a held vCPU.
        ("sched:sched_switch/call-graph=fp/",
         "prev_pid == 0 || next_pid == 0 || prev_pid == %d || next_pid == %d" % (reader, reader)),
        ("sched:sched_wakeup", "pid == %d" % reader),
        ("workqueue:workqueue_queue_work", "function == %s" % flush),
        ("workqueue:workqueue_execute_start", "function == %s" % flush),
        ("workqueue:workqueue_execute_end", "function == %s" % flush),
        ("syscalls:sys_enter_write", "common_pid == %d || common_pid == %d" % (reader, bench)),
        ("irq_vectors:local_timer_entry", None),
    ]
    command = ["perf", "record", "-a", "-k", "CLOCK_MONOTONIC", "-m", "4096", "-o",
               os.path.join(folder, "perf.data")]
    for event, condition in events:
        command += ["-e", event] + (["--filter", condition] if condition else [])
    return subprocess.Popen(command + ["--", "sleep", "86400"], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(folder, "perf.log"), "w"))


def read_events(folder):
    """(time, tid, cpu, event, arguments, call chain, command) of every event, in time order."""
    script = subprocess.run(["perf", "script", "-i", os.path.join(folder, "perf.data"),
                             "-F", "comm,tid,cpu,time,event,trace,ip,sym"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    events = []
    for line in script.stdout.splitlines():
        m = EVENT.match(line)
        if m:
            events.append((float(m[4]), int(m[2]), int(m[3]), m[5].split(":")[-1], m[6], [], m[1]))
        elif line.strip() and events:
            fields = line.split()
            events[-1][5].append(fields[1] if len(fields) > 1 else fields[0])
    events.sort(key=lambda e: e[0])
    return events


class Ticks:
    """Scheduler-tick pauses per processor, not counting the time it was idle."""

    def __init__(self, events):
        self.ticks = collections.defaultdict(list)
        self.idle = collections.defaultdict(list)  # (time, True entering idle / False leaving)
        for t, _, cpu, name, args, _, _ in events:
            if name == "local_timer_entry":
                self.ticks[cpu].append(t)
            elif name == "sched_switch":
                self.idle[cpu].append((t, "next_pid=0 " in args))

    def _idle_between(self, cpu, a, b):
        switches = self.idle[cpu]
        i = bisect.bisect_right(switches, (a, True)) - 1
        if i >= 0 and switches[i][1]:
            return True  # idle at a
        j = bisect.bisect_left(switches, (a, False))
        return any(entering for t, entering in switches[j:] if t < b)

    def longest(self, cpu, a, b):
        """The longest pause of the tick on cpu that overlaps a..b, in ms."""
        t = self.ticks[cpu]
        i, j = max(bisect.bisect_left(t, a) - 1, 0), min(bisect.bisect_right(t, b) + 1, len(t))
        gaps = [y - x for x, y in zip(t[i:j], t[i + 1:j]) if not self._idle_between(cpu, x, y)]
        return max(gaps, default=0) * 1000

    def cpus(self):
        return sorted(self.ticks)


def where(chain):
    """Where a thread left its processor: the kernel functions inside the scheduler's, innermost
    first, and the first function of the program."""
    kernel, program = [], "?"
    for i, name in enumerate(chain):
        if name.startswith(("entry_SYSCALL", "asm_")):
            program = next((n for n in chain[i + 1:] if n != "[unknown]"), "?")
            break
        if name not in ("__schedule", "schedule", "schedule_preempt_disabled"):
            kernel.append(name)
    return "%s | %s" % (" < ".join(kernel[:4]) or "preempted", program)


class ReaderSleeps:
    """The reader's times off its processor: (left, back, state, where, waker, woken at, cpu)."""

    def __init__(self, events, reader):
        self.spans = []
        left = woken = None
        for t, tid, cpu, name, args, chain, command in events:
            if name == "sched_switch" and "prev_pid=%d " % reader in args:
                left, woken = (t, re.search(r"prev_state=(\S+)", args)[1], where(chain)), None
            elif name == "sched_wakeup" and left is not None and woken is None:
                woken = ("%s/%d on cpu %d" % (command, tid, cpu), t)
            elif name == "sched_switch" and "next_pid=%d " % reader in args and left is not None:
                self.spans.append((left[0], t, left[1], left[2]) + (woken or ("?", t)) + (cpu,))
                left = None
        self.starts = [span[0] for span in self.spans]

    def overlapping(self, a, b, least):
        """The spans of at least least seconds that overlap a..b."""
        i = max(bisect.bisect_left(self.starts, a) - 1, 0)
        return [span for span in self.spans[i:] if span[0] < b and span[1] > a and span[1] - span[0] >= least]


def split_frames(events, times, bench, reader):
    """For each answered frame: (total, in, kestrova, out, bench) in ms, when it was written,
    and the reader's processor at the ACK."""
    stamps = [e[0] for e in events]

    def first(after, test, within=5.0):
        i = bisect.bisect_left(stamps, after)
        while i < len(events) and events[i][0] < after + within:
            if test(events[i]):
                return events[i]
            i += 1
        return None

    def work(pid):
        found = collections.Counter(WORK.search(e[4])[1] for e in events
                                    if e[3] == "workqueue_queue_work" and e[1] == pid)
        return found.most_common(1)[0][0] if found else None

    inbound, outbound = work(bench), work(reader)
    rows = []
    for writing, sent, answered in times:
        if answered is None:
            continue
        wrote = first(writing, lambda e: e[1] == bench and e[3] == "sys_enter_write")
        if wrote is None:
            continue
        delivered = first(wrote[0], lambda e: e[3] == "workqueue_execute_end" and inbound in e[4])
        ack = first(wrote[0], lambda e: e[1] == reader and e[3] == "sys_enter_write")
        if delivered is None or ack is None:
            continue
        returned = first(ack[0], lambda e: e[3] == "workqueue_execute_end" and outbound in e[4])
        if returned is None:
            continue
        parts = (delivered[0] - wrote[0], ack[0] - delivered[0], returned[0] - ack[0], answered - returned[0])
        rows.append(((answered - sent) * 1000,) + tuple(p * 1000 for p in parts) + (wrote[0], ack[2], ack[0]))
    return rows


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


def report(rows, ticks, sleeps, slowest):
    names = ("total", "in", "kestrova", "out", "bench")
    print("\nETX->ACK split over %d frames (ms):" % len(rows))
    for i, name in enumerate(names):
        column = [r[i] for r in rows]
        print("  %-9s median %6.2f   p99 %6.2f   p99.9 %6.2f   max %6.2f"
              % (name, statistics.median(column), percentile(column, 0.99), percentile(column, 0.999), max(column)))
    print("\nslowest frames: total = in + kestrova + out + bench (ms); longest tick pause on the reader's "
          "processor meanwhile, and on any processor")
    for r in sorted(rows, reverse=True)[:slowest]:
        total, _, _, _, _, wrote, cpu, _ = r
        end = wrote + total / 1000
        reader_pause = ticks.longest(cpu, wrote, end)
        any_pause = max((ticks.longest(c, wrote, end), c) for c in ticks.cpus())
        print("  %7.2f = %6.2f + %6.2f + %6.2f + %5.2f   reader on cpu %d: %6.1f   any: %6.1f (cpu %d)"
              % (r[:5] + (cpu, reader_pause) + any_pause))
        delivered = wrote + r[1] / 1000
        for left, back, state, place, waker, woken, back_cpu in sleeps.overlapping(delivered, r[7], 0.0015):
            print("      reader off %.1f ms (%s) in %s; woken by %s %.1f ms later, ran on cpu %d %.1f ms after "
                  "that (tick pause there %.1f ms)"
                  % ((back - left) * 1000, state, place, waker, (woken - left) * 1000, back_cpu,
                     (back - woken) * 1000, ticks.longest(back_cpu, woken, back)))
    first, last = rows[0][5], rows[-1][5]
    pauses = {c: ticks.longest(c, first, last) for c in ticks.cpus()}
    print("\nlongest tick pause of each processor while it was not idle during the run (ms): "
          + "  ".join("cpu%d %.0f" % (c, p) for c, p in sorted(pauses.items())))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", help="keep the recording in this folder")
    parser.add_argument("--slowest", type=int, default=10, help="how many of the slowest frames to show")
    args, bench_args = parser.parse_known_args()
    if os.geteuid() != 0:
        sys.exit("run as root: perf records the whole machine")
    if "--echo" in bench_args:
        sys.exit("--echo has no Kestrova to split")
    folder = args.keep or tempfile.mkdtemp(prefix="intercom_ack_trace.")
    os.makedirs(folder, exist_ok=True)
    times_file = os.path.join(folder, "frames.json")
    bench = subprocess.Popen([sys.executable, os.path.join(HERE, "intercom_ack.py"), "--times", times_file]
                             + bench_args)
    perf = None
    try:
        reader = find_reader(bench.pid)
        if reader is None:
            bench.kill()
            sys.exit("no real-time reader thread of Kestrova appeared")
        perf = record(folder, bench.pid, reader)
        code = bench.wait()
    finally:
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            perf.wait()
    if code != 0:
        sys.exit(code)
    with open(times_file, encoding="utf-8") as f:
        times = json.load(f)
    events = read_events(folder)
    rows = split_frames(events, times, bench.pid, reader)
    if not rows:
        sys.exit("no frame could be followed through the recording in " + folder)
    report(rows, Ticks(events), ReaderSleeps(events, reader), args.slowest)
    with open(os.path.join(folder, "perf.log")) as f:
        lost = [line.strip() for line in f if "lost" in line.lower()]
    if lost:
        print("perf: " + "; ".join(lost))
    if not args.keep:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
