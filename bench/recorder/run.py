#!/usr/bin/env python3
"""Recorder benchmark: for 64 B, 1 KiB, 64 KiB and 1 MiB samples, the highest publisher rate at
which the recorder stores every sample (counted from the file), next to the highest rate at which
a plain Cyclone subscriber receives every sample from the same publisher (the transport limit)
and the rate at which the record store alone writes samples of that size (the disk's baseline).
All three are measured in this run. Prints a markdown table.

Usage: python3 bench/recorder/run.py [build dir] [--seconds S]"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
args = [a for a in sys.argv[1:] if not a.startswith("--")]
BUILD = os.path.abspath(args[0]) if args else os.path.join(ROOT, "build")
SECONDS = 2.0
if "--seconds" in sys.argv:
    SECONDS = float(sys.argv[sys.argv.index("--seconds") + 1])
BENCH = os.path.join(BUILD, "bench", "recorder", "recorder_bench")
os.environ["CYCLONEDDS_URI"] = "file://" + os.path.join(ROOT, "bench", "support", "cyclonedds-loopback.xml")
DOMAIN = "60"
WORK = os.path.join(BUILD, "bench", "recorder")

# Rates tried per size, lowest first; a ladder stops at its first loss.
LADDERS = {
    64: [1000, 2000, 5000, 10000, 20000, 40000, 80000],
    1024: [1000, 2000, 5000, 10000, 20000, 40000],
    65536: [100, 200, 500, 1000, 2000, 4000],
    1048576: [10, 20, 50, 100, 200, 400],
}
LABELS = {64: "64 B", 1024: "1 KiB", 65536: "64 KiB", 1048576: "1 MiB"}


def run(mode, size, rate=None, count=None):
    cmd = [BENCH, mode, "--domain", DOMAIN, "--size", str(size), "--file", os.path.join(WORK, "bench.sqlite3")]
    if rate is not None:
        cmd += ["--rate", str(rate)]
    if count is not None:
        cmd += ["--count", str(count)]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=600).stdout
    fields = {}
    for line in out.splitlines():
        for pair in line.split():
            if "=" in pair:
                key, value = pair.split("=", 1)
                fields[key] = value
    return fields


def highest_lossless(mode, size):
    best, peak_kb = 0, 0
    for rate in LADDERS[size]:
        count = max(20, int(rate * SECONDS))
        fields = run(mode, size, rate, count)
        got = int(fields.get("stored" if mode == "record" else "received", "-1"))
        peak_kb = max(peak_kb, int(fields.get("maxrss_kb", "0")))
        print(f"  {mode} {LABELS[size]} {rate}/s: {got}/{count}", file=sys.stderr)
        if got != count:
            break
        best = rate
    return best, peak_kb


def main():
    rows = []
    for size in LADDERS:
        store_count = max(50, min(200000, int(400e6 / size)))
        store = run("store", size, count=store_count)
        store_rate = float(store.get("rate", "0"))
        plain, _ = highest_lossless("plain", size)
        record, peak_kb = highest_lossless("record", size)
        rows.append((size, plain, record, store_rate, peak_kb))

    print("| sample size | transport limit (plain Cyclone subscriber, samples/s) | recorder, no loss (samples/s) "
          "| recorder / transport | store alone (samples/s) | recorder / store | recorder peak RSS |")
    print("|---|---|---|---|---|---|---|")
    for size, plain, record, store_rate, peak_kb in rows:
        to_transport = f"{record / plain:.2f}" if plain else "n/a"
        to_store = f"{record / store_rate:.2f}" if store_rate else "n/a"
        print(f"| {LABELS[size]} | {plain} | {record} | {to_transport} | {store_rate:.0f} | {to_store} "
              f"| {peak_kb / 1024:.0f} MiB |")
    print()
    print(f"Each rate runs {SECONDS:g} s of best-effort samples (payload of the given size plus a few "
          "dozen bytes of the sample's other members) from one publisher process on loopback; a ladder "
          "stops at its first loss, so a figure is the highest rate tried that lost nothing.")


if __name__ == "__main__":
    main()
