#!/usr/bin/env python3
"""Replay benchmark. Fidelity at every rate factor: streams recorded at 10 Hz, 1 kHz and 10 kHz
are replayed at rate factors 0.5, 1, 2 and 10 to a subscriber process that stamps each arrival;
beside each, a plain Cyclone writer loop writes the same number of samples on the same schedule
(the recorded gaps divided by the factor; sleeping, then polling the clock, as the replayer does)
to the same subscriber. The table gives, for both, the total duration error and the median and
99th percentile of the per-gap error (arrival gap minus scheduled gap), and for the replayer the
same on its write times (the samples' source timestamps). --waitset adds, at factor 1, a replay to
a subscriber whose application thread waits on a waitset. Burst: a file whose timestamps are all
equal, replayed side by side with a plain Cyclone writer loop publishing the same samples; the
ratio of samples per second at the subscriber. Prints markdown tables.

Usage: python3 bench/replayer/run.py [build dir] [--seconds S] [--slow-seconds S]
       [--rates 10,1000,10000] [--factors 0.5,1,2,10] [--burst N] [--rounds R] [--waitset]
(--burst 0 leaves the burst out; streams below 100 Hz last --slow-seconds, default 3)"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
args = [a for i, a in enumerate(sys.argv[1:]) if not a.startswith("--") and not sys.argv[i].startswith("--")]
BUILD = os.path.abspath(args[0]) if args else os.path.join(ROOT, "build")


def option(name, default):
    return type(default)(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


SECONDS = option("--seconds", 2.0)
SLOW_SECONDS = option("--slow-seconds", 3.0)
RATES = [int(r) for r in option("--rates", "10,1000,10000").split(",")]
FACTORS = [float(f) for f in option("--factors", "0.5,1,2,10").split(",")]
WAITSET = "--waitset" in sys.argv
BURST = option("--burst", 100000)
ROUNDS = option("--rounds", 5)
BENCH = os.path.join(BUILD, "bench", "replayer", "replayer_bench")
PLAIN = os.path.join(BUILD, "bench", "replayer", "plain_writer")
SUBSCRIBER = os.path.join(BUILD, "bench", "replayer", "stamping_subscriber")
os.environ["CYCLONEDDS_URI"] = "file://" + os.path.join(ROOT, "bench", "support", "cyclonedds-loopback.xml")
DOMAIN = "71"


def subscribe(count, timeout, waitset=False):
    sub = subprocess.Popen([SUBSCRIBER, "--domain", DOMAIN, "--count", str(count), "--timeout", str(timeout)]
                           + (["--waitset"] if waitset else []), stdout=subprocess.PIPE, text=True)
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


def replay(path, count, timeout, waitset=False, factor=1.0):
    sub = subscribe(count, timeout, waitset)
    subprocess.run([BENCH, "replay", path, "--domain", DOMAIN, "--factor", str(factor)], check=True,
                   capture_output=True, timeout=600)
    return arrivals(sub)


def errors(times, recorded):
    """Total duration error (%) and median and p99 of the per-gap error (µs)."""
    span = recorded[-1] - recorded[0]
    duration = abs((times[-1] - times[0]) - span) / span * 100.0
    gaps = [abs((times[i] - times[i - 1]) - (recorded[i] - recorded[i - 1])) / 1000.0 for i in range(1, len(times))]
    return duration, percentile(gaps, 50), percentile(gaps, 99)


def fidelity(work, rate):
    """One recorded stream at every factor: rows of (rate, factor, samples, received, errors at
    arrival, errors at the writer, errors of the plain writer[, errors on a waitset])."""
    seconds = SLOW_SECONDS if rate < 100 else SECONDS
    path = os.path.join(work, f"stream_{rate}.sqlite3")
    subprocess.run([BENCH, "make", path, "--rate", str(rate), "--seconds", str(seconds)], check=True,
                   capture_output=True)
    recorded = [r[0] for r in sqlite3.connect(path).execute("SELECT timestamp FROM data ORDER BY _id")]
    rows = []
    for factor in FACTORS:
        timeout = seconds / factor + 30
        # What the replay should do: the recorded gaps divided by the factor.
        scheduled = [(t - recorded[0]) / factor for t in recorded]
        arrived, written = replay(path, len(recorded), timeout, factor=factor)
        # Baseline: a plain Cyclone writer loop on the same schedule, to the same subscriber.
        sub = subscribe(len(recorded), timeout)
        subprocess.run([PLAIN, "--domain", DOMAIN, "--count", str(len(recorded)), "--rate", str(rate * factor)],
                       check=True, capture_output=True, timeout=600)
        plain, _ = arrivals(sub)
        plain_schedule = [i * 1e9 / (rate * factor) for i in range(len(recorded))]
        waited = None
        if WAITSET and factor == 1.0:
            got, _ = replay(path, len(recorded), timeout, waitset=True)
            waited = errors(got, scheduled) if len(got) == len(recorded) else None
        if len(arrived) != len(recorded) or len(plain) != len(recorded):
            rows.append((rate, factor, seconds, len(recorded), min(len(arrived), len(plain)), None, None, None, None))
            continue
        rows.append((rate, factor, seconds, len(recorded), len(arrived), errors(arrived, scheduled),
                     errors(written, scheduled), errors(plain, plain_schedule), waited))
    return rows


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
        rows = [row for rate in RATES for row in fidelity(work, rate)]
        replay_burst, plain_burst = burst(work) if BURST > 0 else (None, None)
    print("| recorded stream | rate factor | samples | received | duration error | median gap error "
          "| p99 gap error | at the writer: duration / median / p99 "
          "| baseline, plain Cyclone writer on the same schedule: duration / median / p99 |")
    print("|---|---|---|---|---|---|---|---|---|")
    waitset_rows = []
    for rate, factor, seconds, sent, received, at_arrival, at_writer, at_plain, at_waitset in rows:
        label = f"{rate} Hz, {seconds:g} s"
        if at_arrival is None:
            print(f"| {label} | {factor:g} | {sent} | {received} | n/a | n/a | n/a | n/a | n/a |")
            continue
        d, m, p = at_arrival
        print(f"| {label} | {factor:g} | {sent} | {received} | {d:.3f} % | {m:.1f} µs | {p:.1f} µs "
              + "".join(f"| {x:.3f} % / {y:.1f} µs / {z:.1f} µs " for x, y, z in (at_writer, at_plain))
              + "|")
        if at_waitset is not None:
            waitset_rows.append((label, at_waitset))
    if waitset_rows:
        print()
        print("| recorded stream, factor 1 | subscriber on a waitset: duration / median / p99 |")
        print("|---|---|")
        for label, (x, y, z) in waitset_rows:
            print(f"| {label} | {x:.3f} % / {y:.1f} µs / {z:.1f} µs |")
    if replay_burst is None:
        return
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
