#!/usr/bin/env python3
"""syscall_gaps.py DIR: where one event's time goes between a side's system calls.

Reads DIR/syscalls-PROGRAM-SIDE.data (perf's raw_syscalls tracepoints, recorded by latency_bench
while one event at a time went from A to B) and prints a Markdown table: for each program and
side, the medians of the time from the wait's return to the read that takes the event in, the
read itself, the time in user space from the end of that read to the write that passes the event
on (with any wait between them: XCB polls before it writes), and the write. Both sides read
then write once per event; the steps are the same for the
program and the relay, so the table compares them step by step.
"""
import os
import re
import statistics
import subprocess
import sys

# x86-64 system call numbers.
WAITS = {7, 23, 232, 270, 271, 281}          # poll, select, epoll_wait, pselect6, ppoll, epoll_pwait
READS = {0, 19, 45, 47}                       # read, readv, recvfrom, recvmsg
WRITES = {1, 20, 44, 46}                      # write, writev, sendto, sendmsg
LINE = re.compile(r'\s(\d+\.\d+):\s+raw_syscalls:sys_(enter|exit): NR (\d+)(?: = (-?\d+))?')


def events(path):
    out = subprocess.run(['perf', 'script', '-i', path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = LINE.search(line)
        if m:
            yield float(m.group(1)) * 1e6, m.group(2), int(m.group(3)), m.group(4)


def steps(path):
    """Per event: wake -> read, read, read -> write, write (microseconds)."""
    found = []
    woke = read_start = read_end = write_start = None
    for t, kind, nr, ret in events(path):
        # A wait between the read and the write (XCB polls before it writes) is part of the
        # step between them.
        if nr in WAITS and kind == 'exit' and read_end is None:
            woke, read_start, write_start = t, None, None
        elif woke is None:
            continue
        elif read_end is None and nr in READS:
            if kind == 'enter':
                read_start = t
            elif ret is not None and int(ret) > 0 and read_start is not None:
                read_end = t
        elif read_end is not None and nr in READS and kind == 'exit' and ret is not None \
                and int(ret) > 0:
            # A second read before any write: not one event's path; start again.
            woke = read_end = None
        elif read_end is not None and nr in WRITES:
            if kind == 'enter':
                write_start = t
            elif write_start is not None:
                found.append((read_start - woke, read_end - read_start, write_start - read_end,
                              t - write_start))
                woke = read_end = None
    return found


def main():
    folder = sys.argv[1]
    print('| program, side | events | wait → read | read | read → write | write |')
    print('|---|---|---|---|---|---|')
    for program in ('twinhollow', 'relay'):
        for side in ('A', 'B'):
            path = os.path.join(folder, f'syscalls-{program}-{side}.data')
            if not os.path.exists(path):
                continue
            rows = steps(path)
            if not rows:
                continue
            medians = [statistics.median(r[i] for r in rows) for i in range(4)]
            name = 'Twinhollow' if program == 'twinhollow' else 'relay'
            print(f'| {name} {side} | {len(rows)} | ' +
                  ' | '.join(f'{m:.0f} µs' for m in medians) + ' |')


if __name__ == '__main__':
    main()
