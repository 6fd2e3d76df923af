#!/usr/bin/env python3
"""Recorder benchmark: for 64 B, 1 KiB, 64 KiB and 1 MiB samples, the highest publisher rate at
which the recorder stores every sample (counted from the file), next to the highest rate at which
a plain Cyclone subscriber receives every sample from the same publisher (the transport limit),
once with Cyclone's default socket receive buffer and once asking for the same larger buffer that
our library asks for, and the rate at which the record store alone writes samples of that size
(the disk's baseline). All are measured in this run. Prints a markdown table.

Then the reliable case: a reliable publisher writing as fast as it can, to the recorder and to a
plain reliable Cyclone subscriber, alternating, median of five runs each.

With --runs N the best-effort ladders run N times in turn and each figure is the median of the N
runs (the runs' own ratios are printed too): at 64 KiB and 1 MiB a single run moves with the
machine. --sizes picks the sample sizes (bytes, comma-separated), --best-effort-only skips the
reliable case.

Usage: python3 bench/recorder/run.py [build dir] [--seconds S] [--reliable-only | --best-effort-only]
                                     [--runs N] [--sizes 65536,1048576]"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
                                 usage=argparse.SUPPRESS)
parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
parser.add_argument("--seconds", type=float, default=2)
parser.add_argument("--runs", type=int, default=1)
parser.add_argument("--sizes")
only = parser.add_mutually_exclusive_group()
only.add_argument("--reliable-only", action="store_true")
only.add_argument("--best-effort-only", action="store_true")
ARGS = parser.parse_args()
BUILD = os.path.abspath(ARGS.build)
SECONDS = ARGS.seconds
RUNS = ARGS.runs
BENCH = os.path.join(BUILD, "bench", "recorder", "recorder_bench")
LOOPBACK = "file://" + os.path.join(ROOT, "bench", "support", "cyclonedds-loopback.xml")
# The socket receive buffer that libqueltdds asks Cyclone for (a larger one than its default).
LARGE_BUFFER = ("<CycloneDDS><Domain id=\"any\"><Internal><SocketReceiveBufferSize max=\"8MB\"/></Internal></Domain>"
                "</CycloneDDS>")
os.environ["CYCLONEDDS_URI"] = LOOPBACK
DOMAIN = "60"
WORK = os.path.join(BUILD, "bench", "recorder")

# Coarse rates tried per size, lowest first, each ladder reaching past what a plain subscriber
# takes on this machine; a ladder stops at its first loss and then halves the gap between the
# last rate without loss and the lowest with loss, four times.
LADDERS = {
    64: [1000, 2000, 5000, 10000, 20000, 40000, 80000, 160000, 320000, 640000, 1280000, 2560000],
    1024: [1000, 2000, 5000, 10000, 20000, 40000, 80000, 160000, 320000, 640000],
    65536: [100, 200, 500, 1000, 2000, 4000, 8000, 16000, 32000],
    1048576: [10, 20, 50, 100, 200, 400, 800, 1600],
}
REFINE_STEPS = 4
LABELS = {64: "64 B", 1024: "1 KiB", 65536: "64 KiB", 1048576: "1 MiB"}
SIZES = [int(x) for x in ARGS.sizes.split(",") if x.isdigit()] if ARGS.sizes else list(LADDERS)
if not SIZES or any(size not in LADDERS for size in SIZES) or RUNS < 1:
    sys.exit("run.py: --sizes takes " + ",".join(str(k) for k in LADDERS) + " or some of them; --runs at least 1")
# At 64 B the publisher packs samples into datagrams, so that the transport, not the publisher's
# one datagram per sample, sets the limit.
BATCHED = {64}
# Samples per reliable run. At 64 KiB and 1 MiB a run writes 1.3 GB: the file's sustained rate,
# beyond what the kernel keeps of it in memory before writing to the disk (a run of 300 MB is
# taken in by memory and shows a burst, at about twice that rate).
RELIABLE_COUNTS = {64: 200000, 1024: 100000, 65536: 20000, 1048576: 1250}
RELIABLE_RUNS = 5
STORE_RUNS = 3


def run(mode, size, rate=None, count=None):
    env = dict(os.environ)
    if mode == "plain-large":
        env["CYCLONEDDS_URI"] = LOOPBACK + "," + LARGE_BUFFER
        mode = "plain"
    cmd = [BENCH, mode, "--domain", DOMAIN, "--size", str(size), "--file", os.path.join(WORK, "bench.sqlite3")]
    if rate is not None:
        cmd += ["--rate", str(rate)]
    if count is not None:
        cmd += ["--count", str(count)]
    if size in BATCHED:
        cmd += ["--batch"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600, env=env).stdout
    fields = {}
    for line in out.splitlines():
        for pair in line.split():
            if "=" in pair:
                key, value = pair.split("=", 1)
                fields[key] = value
    return fields


def highest_lossless(mode, size):
    peak_kb = 0

    def lossless(rate):
        nonlocal peak_kb
        count = max(20, int(rate * SECONDS))
        # Two tries per rate, for every mode alike: a best-effort sample lost once to a busy
        # machine says little about the rate.
        for _ in range(2):
            fields = run(mode, size, rate, count)
            got = int(fields.get("stored" if mode == "record" else "received", "-1"))
            peak_kb = max(peak_kb, int(fields.get("maxrss_kb", "0")))
            missing = fields.get("missing")
            print(f"  {mode} {LABELS[size]} {rate}/s: {got}/{count}" + (f" missing {missing}" if missing else ""),
                  file=sys.stderr)
            if got == count:
                return True
        return False

    best, lost = 0, None
    for rate in LADDERS[size]:
        if not lossless(rate):
            lost = rate
            break
        best = rate
    if lost is not None:
        for _ in range(REFINE_STEPS):
            rate = int(round((best + lost) / 2))
            if rate <= best or rate >= lost:
                break
            if lossless(rate):
                best = rate
            else:
                lost = rate
    return best, peak_kb


def store_rate(size, count=None):
    # The store alone varies from run to run as much as the others: the median of several.
    if count is None:
        count = max(50, min(200000, int(400e6 / size)))
    return median([float(run("store", size, count=count).get("rate", "0")) for _ in range(STORE_RUNS)])


def median(values):
    values = sorted(values)
    if not values:
        return 0
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def reliable():
    rows = []
    for size in SIZES:
        plain, record, peak_kb = [], [], 0
        for _ in range(RELIABLE_RUNS):
            p = run("plain-reliable", size, count=RELIABLE_COUNTS[size])
            r = run("record-reliable", size, count=RELIABLE_COUNTS[size])
            ok_p = p.get("received") == str(RELIABLE_COUNTS[size])
            ok_r = r.get("stored") == str(RELIABLE_COUNTS[size])
            print(f"  reliable {LABELS[size]}: plain {p.get('rate')}/s ({p.get('received')}), "
                  f"recorder {r.get('rate')}/s ({r.get('stored')})", file=sys.stderr)
            if ok_p:
                plain.append(float(p["rate"]))
            if ok_r:
                record.append(float(r["rate"]))
            peak_kb = max(peak_kb, int(r.get("maxrss_kb", "0")))
        rows.append((size, median(plain), median(record), store_rate(size, RELIABLE_COUNTS[size]), peak_kb,
                     len(record)))
    print("| sample size | plain reliable subscriber (samples/s) | store alone (samples/s) | recorder, reliable "
          "(samples/s) | recorder / lower of the two | recorder peak RSS |")
    print("|---|---|---|---|---|---|")
    for size, plain, record, store, peak_kb, complete in rows:
        lower = min(plain, store)
        note = "" if complete == RELIABLE_RUNS else f" ({complete} of {RELIABLE_RUNS} runs complete)"
        print(f"| {LABELS[size]} | {plain:.0f} | {store:.0f} | {record:.0f}{note} | "
              f"{(record / lower if lower else 0):.2f} | {peak_kb / 1024:.0f} MiB |")
    print()
    print(f"Reliable: {RELIABLE_RUNS} runs per size, alternating, median; a run counts from the publisher's "
          f"match to the last sample received (plain) or stored (recorder). Store alone: as many samples, median of "
          f"{STORE_RUNS} runs.")
    print()


def ratio(a, b):
    return f"{a / b:.2f}" if b else "n/a"


def main():
    if not ARGS.best_effort_only:
        reliable()
    if ARGS.reliable_only:
        return
    # Runs in turn (every size, then every size again), so that a busy spell of the machine
    # falls on one run of each size rather than on every run of one.
    runs = {size: [] for size in SIZES}
    for n in range(RUNS):
        for size in SIZES:
            store = store_rate(size)
            plain, _ = highest_lossless("plain", size)
            plain_large, _ = highest_lossless("plain-large", size)
            record, peak_kb = highest_lossless("record", size)
            runs[size].append((plain, plain_large, record, store, peak_kb))
            print(f"  best effort {LABELS[size]}, run {n + 1}: plain {plain}, plain same buffer {plain_large}, "
                  f"recorder {record}, store {store:.0f}; recorder / plain same buffer "
                  f"{ratio(record, plain_large)}", file=sys.stderr)
    rows = []
    for size in SIZES:
        r = runs[size]
        rows.append((size, median([x[0] for x in r]), median([x[1] for x in r]), median([x[2] for x in r]),
                     median([x[3] for x in r]), max(x[4] for x in r)))

    print("| sample size | transport limit: plain Cyclone subscriber, default buffer (samples/s) "
          "| plain Cyclone subscriber, same buffer as ours (samples/s) | recorder, no loss (samples/s) "
          "| recorder / transport limit | recorder / plain with same buffer | store alone (samples/s) "
          "| recorder / store | recorder peak RSS |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size, plain, plain_large, record, store, peak_kb in rows:
        print(f"| {LABELS[size]} | {plain} | {plain_large} | {record} | {ratio(record, plain)} "
              f"| {ratio(record, plain_large)} | {store:.0f} | {ratio(record, store)} "
              f"| {peak_kb / 1024:.0f} MiB |")
    print()
    if RUNS > 1:
        print("| sample size | recorder / plain with same buffer, each run | median |")
        print("|---|---|---|")
        for size in SIZES:
            each = [x[2] / x[1] if x[1] else 0 for x in runs[size]]
            print(f"| {LABELS[size]} | {' / '.join(f'{v:.2f}' for v in each)} | {median(each):.2f} |")
        print()
        print(f"Best effort: {RUNS} runs of every ladder in turn; each figure above is the median of its runs.")
    print(f"Each rate runs {SECONDS:g} s of best-effort samples (payload of the given size plus a few "
          "dozen bytes of the sample's other members) from one publisher process on loopback; a ladder "
          "stops at the first rate that lost samples in two tries and then halves the gap between the "
          f"last rate without loss and the lowest with loss {REFINE_STEPS} times, so a figure is the "
          "highest rate tried that lost nothing; a figure at the top of its ladder is not a limit.")


if __name__ == "__main__":
    main()
