#!/usr/bin/env python3
"""Replay benchmark. Fidelity: streams recorded at 10 Hz, 1 kHz and 10 kHz for 10 s are replayed
to a subscriber process that stamps each arrival; the table gives the total duration error and
the median and 99th percentile of the per-gap error (arrival gap minus recorded gap), and the same
figures on the replayer's write times (the samples' source timestamps). Burst: a
file whose timestamps are all equal, replayed side by side with a plain Cyclone writer loop
publishing the same samples; the ratio of samples per second at the subscriber. Prints a
markdown table.

Usage: python3 bench/replayer/run.py [build dir] [--seconds S] [--burst N] [--rounds R]"""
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
BURST = option("--burst", 100000)
ROUNDS = option("--rounds", 5)
BENCH = os.path.join(BUILD, "bench", "replayer", "replayer_bench")
PLAIN = os.path.join(BUILD, "bench", "replayer", "plain_writer")
SUBSCRIBER = os.path.join(BUILD, "bench", "replayer", "stamping_subscriber")
os.environ["CYCLONEDDS_URI"] = "file://" + os.path.join(ROOT, "bench", "support", "cyclonedds-loopback.xml")
DOMAIN = "71"


def subscribe(count, timeout):
    sub = subprocess.Popen([SUBSCRIBER, "--domain", DOMAIN, "--count", str(count), "--timeout", str(timeout)],
                           stdout=subprocess.PIPE, text=True)
    assert sub.stdout.readline().strip() == "ready"
    return sub


def arrivals(sub):
    """Arrival and write (source) times of the samples, in nanoseconds."""
    out, _ = sub.communicate(timeout=600)
    for line in out.splitlines():
        if line.startswith("{"):
            stamps = json.loads(line)
            return stamps["arrival_ns"], stamps["source_ns"]
    return [], []


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def replay(path, count, timeout):
    sub = subscribe(count, timeout)
    subprocess.run([BENCH, "replay", path, "--domain", DOMAIN], check=True, capture_output=True, timeout=600)
    return arrivals(sub)


def errors(times, recorded):
    """Total duration error (%) and median and p99 of the per-gap error (µs)."""
    span = recorded[-1] - recorded[0]
    duration = abs((times[-1] - times[0]) - span) / span * 100.0
    gaps = [abs((times[i] - times[i - 1]) - (recorded[i] - recorded[i - 1])) / 1000.0 for i in range(1, len(times))]
    return duration, percentile(gaps, 50), percentile(gaps, 99)


def fidelity(work, rate):
    path = os.path.join(work, f"stream_{rate}.sqlite3")
    subprocess.run([BENCH, "make", path, "--rate", str(rate), "--seconds", str(SECONDS)], check=True,
                   capture_output=True)
    recorded = [r[0] for r in sqlite3.connect(path).execute("SELECT timestamp FROM data ORDER BY _id")]
    arrived, written = replay(path, len(recorded), SECONDS + 30)
    if len(arrived) != len(recorded):
        return rate, len(recorded), len(arrived), None, None
    return rate, len(recorded), len(arrived), errors(arrived, recorded), errors(written, recorded)


def rate_of(times):
    return (len(times) - 1) / ((times[-1] - times[0]) / 1e9) if len(times) > 1 else 0.0


def burst(work):
    """Samples per second written (from the samples' source timestamps) and received, best of
    ROUNDS runs each, taken in turns so that a busy moment of the machine hits both."""
    path = os.path.join(work, "burst.sqlite3")
    subprocess.run([BENCH, "make", path, "--burst", str(BURST)], check=True, capture_output=True)
    replay_best, plain_best = (0.0, 0, 0.0), (0.0, 0, 0.0)
    def run_replayer():
        got, written = replay(path, BURST, 120)
        return rate_of(written), len(got), rate_of(got)

    def run_plain():
        sub = subscribe(BURST, 120)
        subprocess.run([PLAIN, "--domain", DOMAIN, "--count", str(BURST)], check=True, capture_output=True,
                       timeout=600)
        got, written = arrivals(sub)
        return rate_of(written), len(got), rate_of(got)

    for round_index in range(ROUNDS):
        # Each goes first in every other round.
        if round_index % 2 == 0:
            replay_best = max(replay_best, run_replayer())
            plain_best = max(plain_best, run_plain())
        else:
            plain_best = max(plain_best, run_plain())
            replay_best = max(replay_best, run_replayer())
    return replay_best, plain_best


def main():
    with tempfile.TemporaryDirectory(prefix="rnr-bench-replay-") as work:
        rows = [fidelity(work, rate) for rate in (10, 1000, 10000)]
        replay_burst, plain_burst = burst(work)
    print("| recorded stream | samples | received | total duration error | median gap error | p99 gap error "
          "| at the writer: duration / median / p99 |")
    print("|---|---|---|---|---|---|---|")
    for rate, sent, received, at_arrival, at_writer in rows:
        label = f"{rate} Hz, {SECONDS:g} s"
        if at_arrival is None:
            print(f"| {label} | {sent} | {received} | n/a | n/a | n/a | n/a |")
            continue
        d, m, p = at_arrival
        wd, wm, wp = at_writer
        print(f"| {label} | {sent} | {received} | {d:.3f} % | {m:.1f} µs | {p:.1f} µs "
              f"| {wd:.3f} % / {wm:.1f} µs / {wp:.1f} µs |")
    print()
    print(f"| burst of {BURST} equal timestamps (best of {ROUNDS}) | samples/s written | received "
          "| samples/s at the subscriber |")
    print("|---|---|---|---|")
    for name, (written, received, arrived) in (("replayer", replay_burst), ("plain Cyclone writer loop", plain_burst)):
        print(f"| {name} | {written:.0f} | {received}/{BURST} | {arrived:.0f} |")
    ratio = replay_burst[0] / plain_burst[0] if plain_burst[0] else float("nan")
    print(f"| ratio replayer / plain writer | {ratio:.2f} | | |")


if __name__ == "__main__":
    main()
