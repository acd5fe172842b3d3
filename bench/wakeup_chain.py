#!/usr/bin/env python3
"""wakeup_chain.py DIR: where one event's time goes between the five processes on its path.

Reads DIR/sched-PROGRAM.data (perf's sched_waking and sched_switch tracepoints on the whole
machine, recorded by latency_bench while one event at a time went from A to B) and
DIR/sched-PROGRAM.pids (the benchmark's pid, then side A's and side B's). One event wakes, in
turn: A's X server (woken by the benchmark posting the event), side A, side B, B's X server and
the benchmark again (its window sees the event). For each process the table gives the medians of
the wait from its wake-up to running ("wake") and of its own time from running to waking the next
one ("work"), for the program and the relay side by side, and how often the woken process ran
on the CPU that woke it.
"""
import os
import re
import statistics
import subprocess
import sys

LINE = re.compile(r'^\s*(.+?)\s+(\d+)\s+\[(\d+)\]\s+(\d+\.\d+):\s+sched:(sched_waking|sched_switch):\s+(.*)$')
WAKEUP = re.compile(r'comm=(.*) pid=(\d+) prio=-?\d+ target_cpu=(\d+)')
SWITCH = re.compile(r'next_comm=(.*) next_pid=(\d+) next_prio=-?\d+$')
# An event whose path takes longer than this is not one event's path (or was not seen whole).
LONGEST_US = 5000.0
HOPS = ["A's X server", 'side A', 'side B', "B's X server", 'benchmark']


def records(path):
    out = subprocess.run(['perf', 'script', '-i', path, '-F', 'comm,tid,cpu,time,event,trace'],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        tid, cpu, t, kind, rest = int(m.group(2)), int(m.group(3)), float(m.group(4)) * 1e6, \
            m.group(5), m.group(6)
        if kind == 'sched_waking':
            w = WAKEUP.search(rest)
            if w:
                yield t, 'wake', tid, cpu, w.group(1), int(w.group(2)), int(w.group(3))
        else:
            s = SWITCH.search(rest)
            if s:
                yield t, 'run', tid, cpu, s.group(1), int(s.group(2)), cpu


def chains(path, bench, side_a, side_b):
    """Per event: for each hop, [woken at, ran at, on its waker's CPU]."""
    seen = list(records(path))
    # A's X server is the one the benchmark wakes most (it posts every event there).
    woken_by_bench = [r[5] for r in seen if r[1] == 'wake' and r[2] == bench and r[4] == 'Xvfb']
    if not woken_by_bench:
        return []
    x_a = max(set(woken_by_bench), key=woken_by_bench.count)

    def is_hop(hop, comm, target):
        """Whether target is the process of this hop; B's X server is known by name only."""
        if hop == 3:
            return comm == 'Xvfb' and target != x_a
        return target == (x_a, side_a, side_b, None, bench)[hop]

    found = []
    hop = None
    current = []
    for t, kind, actor, cpu, comm, target, target_cpu in seen:
        # The benchmark waking A's X server starts an event's path, wherever the last one was.
        if kind == 'wake' and actor == bench and target == x_a:
            hop, current = 0, [[t, None, target_cpu == cpu]]
            continue
        if hop is None:
            continue
        if t - current[0][0] > LONGEST_US:
            hop = None
            continue
        if current[hop][1] is None:
            if kind == 'run' and is_hop(hop, comm, target):
                current[hop][1] = t
                if hop == 4:
                    found.append(current)
                    hop = None
            continue
        nxt = hop + 1
        if kind == 'wake' and is_hop(nxt, comm, target):
            current.append([t, None, target_cpu == cpu])
            hop = nxt
    return found


def main():
    folder = sys.argv[1]
    results = {}
    for program in ('twinhollow', 'relay'):
        data = os.path.join(folder, f'sched-{program}.data')
        pids = os.path.join(folder, f'sched-{program}.pids')
        if not (os.path.exists(data) and os.path.exists(pids)):
            continue
        bench, side_a, side_b = (int(p) for p in open(pids).read().split()[:3])
        found = chains(data, bench, side_a, side_b)
        if found:
            results[program] = found
    if not results:
        return
    names = [('twinhollow', 'Twinhollow'), ('relay', 'relay')]
    names = [(k, n) for k, n in names if k in results]
    print('| process | ' + ' | '.join(f'{n} wake | {n} work' for _, n in names) +
          ' | ' + ' | '.join(f'{n} on its waker\'s CPU' for _, n in names) + ' |')
    print('|---|' + '---|---|' * len(names) + '---|' * len(names))
    for i, hop in enumerate(HOPS):
        cells = []
        for key, _ in names:
            rows = results[key]
            wake = statistics.median(r[i][1] - r[i][0] for r in rows)
            work = statistics.median(r[i + 1][0] - r[i][1] for r in rows) if i < 4 else None
            cells.append(f'{wake:.0f} µs')
            cells.append(f'{work:.0f} µs' if work is not None else '')
        for key, _ in names:
            rows = results[key]
            cells.append(f'{100 * sum(1 for r in rows if r[i][2]) / len(rows):.0f} %')
        print(f'| {hop} | ' + ' | '.join(cells) + ' |')
    totals = []
    for key, n in names:
        rows = results[key]
        totals.append(f'{n} {statistics.median(r[4][1] - r[0][0] for r in rows):.0f} µs '
                      f'({len(rows)} events)')
    print()
    print('From the first wake-up to the benchmark running again, medians: ' + ', '.join(totals) +
          '.')


if __name__ == '__main__':
    main()
