#!/usr/bin/env python3
"""Replay benchmark. Fidelity: streams recorded at 10 Hz, 1 kHz and 10 kHz for 10 s are replayed
to a subscriber process that stamps each arrival; the table gives the total duration error and
the median and 99th percentile of the per-gap error (arrival gap minus recorded gap). Burst: a
file whose timestamps are all equal, replayed side by side with a plain Cyclone writer loop
publishing the same samples; the ratio of samples per second at the subscriber. Prints a
markdown table.

Usage: python3 bench/replayer/run.py [build dir] [--seconds S] [--burst N]"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
args = [a for a in sys.argv[1:] if not a.startswith("--")]
BUILD = os.path.abspath(args[0]) if args else os.path.join(ROOT, "build")


def option(name, default):
    return type(default)(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


SECONDS = option("--seconds", 10.0)
BURST = option("--burst", 20000)
BENCH = os.path.join(BUILD, "bench", "replayer", "replayer_bench")
PLAIN = os.path.join(BUILD, "bench", "replayer", "plain_writer")
SUBSCRIBER = os.path.join(BUILD, "tests", "peers", "rnr_test_subscriber")
os.environ["CYCLONEDDS_URI"] = "file://" + os.path.join(ROOT, "bench", "support", "cyclonedds-loopback.xml")
DOMAIN = "71"


def subscribe(count, timeout):
    sub = subprocess.Popen([SUBSCRIBER, "--domain", DOMAIN, "--topic", "Bench", "--type", "unkeyed", "--count",
                            str(count), "--format", "summary", "--timeout", str(timeout)],
                           stdout=subprocess.PIPE, text=True)
    assert sub.stdout.readline().strip() == "ready"
    return sub


def arrivals(sub):
    out, _ = sub.communicate(timeout=600)
    for line in out.splitlines():
        if line.startswith('{"count"'):
            return json.loads(line)["arrival_ns"]
    return []


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def replay(path, count, timeout):
    sub = subscribe(count, timeout)
    subprocess.run([BENCH, "replay", path, "--domain", DOMAIN], check=True, capture_output=True, timeout=600)
    return arrivals(sub)


def fidelity(work, rate):
    path = os.path.join(work, f"stream_{rate}.sqlite3")
    subprocess.run([BENCH, "make", path, "--rate", str(rate), "--seconds", str(SECONDS)], check=True,
                   capture_output=True)
    recorded = [r[0] for r in sqlite3.connect(path).execute("SELECT timestamp FROM data ORDER BY _id")]
    got = replay(path, len(recorded), SECONDS + 30)
    if len(got) != len(recorded):
        return rate, len(recorded), len(got), None, None, None
    recorded_span = recorded[-1] - recorded[0]
    duration_error = abs((got[-1] - got[0]) - recorded_span) / recorded_span * 100.0
    gap_errors = [abs((got[i] - got[i - 1]) - (recorded[i] - recorded[i - 1])) / 1000.0 for i in range(1, len(got))]
    return rate, len(recorded), len(got), duration_error, percentile(gap_errors, 50), percentile(gap_errors, 99)


def burst(work):
    path = os.path.join(work, "burst.sqlite3")
    subprocess.run([BENCH, "make", path, "--burst", str(BURST)], check=True, capture_output=True)
    got = replay(path, BURST, 120)
    replay_rate = (len(got) - 1) / ((got[-1] - got[0]) / 1e9) if len(got) > 1 else 0.0
    sub = subscribe(BURST, 120)
    subprocess.run([PLAIN, "--domain", DOMAIN, "--count", str(BURST)], check=True, capture_output=True, timeout=600)
    plain = arrivals(sub)
    plain_rate = (len(plain) - 1) / ((plain[-1] - plain[0]) / 1e9) if len(plain) > 1 else 0.0
    return len(got), replay_rate, len(plain), plain_rate


def main():
    with tempfile.TemporaryDirectory(prefix="rnr-bench-replay-") as work:
        rows = [fidelity(work, rate) for rate in (10, 1000, 10000)]
        got, replay_rate, plain_got, plain_rate = burst(work)
    print("| recorded stream | samples | received | total duration error | median gap error | p99 gap error |")
    print("|---|---|---|---|---|---|")
    for rate, sent, received, duration, median, p99 in rows:
        label = f"{rate} Hz, {SECONDS:g} s"
        if duration is None:
            print(f"| {label} | {sent} | {received} | n/a | n/a | n/a |")
        else:
            print(f"| {label} | {sent} | {received} | {duration:.3f} % | {median:.1f} µs | {p99:.1f} µs |")
    print()
    print("| burst of equal timestamps | samples received | samples/s at the subscriber |")
    print("|---|---|---|")
    print(f"| replayer | {got}/{BURST} | {replay_rate:.0f} |")
    print(f"| plain Cyclone writer loop | {plain_got}/{BURST} | {plain_rate:.0f} |")
    print(f"| ratio replayer / plain writer | | {replay_rate / plain_rate if plain_rate else float('nan'):.2f} |")


if __name__ == "__main__":
    main()
