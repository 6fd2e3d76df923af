#!/usr/bin/env bash
# Soak of split recordings: RUNS short recordings (about 2.5 s each) split by small --max-size
# and --max-duration bounds while three publishers write, two of them starting late with topics
# of their own (so topics and writers appear while parts are being closed). Most runs end at
# --duration, some by Ctrl-C or SIGTERM at a random moment, a few by kill -9. After each run:
#   - the exit code: 0; 3 only for a run stopped before any publisher could have written; 137
#     for kill -9;
#   - no sanitizer report on the recorder's standard error;
#   - every part (FILE_001.sqlite3, ...) opens with `rnr info`, is not 0 bytes, holds samples,
#     and the parts' samples add up to what the summary says; no log or journal is left beside
#     them;
#   - after kill -9, every leftover file opens with `rnr info`, and a new recording under the
#     same name either starts (leftovers without samples are no obstacle) or is refused with a
#     message that names the file holding samples.
# Runs one after another (never in parallel). The files of a failed run are kept under the work
# folder; the last line is "runs N failures F sanitizer-reports S".
#
# usage: bash bench/split_stress/run.sh RNR [RUNS] [SEED]
#   RNR    the rnr binary (a normal, an address+undefined or a thread-sanitized build)
#   RUNS   how many recordings (default 50)
#   SEED   seed of the random choices (default 1), so a failing run can be repeated
# Environment: PUBLISHER (default: tests/peers/rnr_test_publisher of RNR's build folder),
# CHECK_RNR (the rnr whose `info` checks the files; default RNR: a normal build's is quicker than
# a sanitized one), WORK_DIR (default: a new folder under /tmp). Domain ids 73-79 only.
set -u
cd "$(dirname "$0")/../.."
root=$PWD

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
  echo "usage: bash bench/split_stress/run.sh RNR [RUNS] [SEED]  (RNR: an executable rnr)" >&2
  exit 2
fi
rnr=$(readlink -f "$1")
check_rnr=$(readlink -f "${CHECK_RNR:-$rnr}")
runs=${2:-50}
RANDOM=${3:-1}
publisher=${PUBLISHER:-$(dirname "$rnr")/../tests/peers/rnr_test_publisher}
if [ ! -x "$publisher" ]; then
  echo "no test publisher at $publisher (build the target rnr_test_publisher, or set PUBLISHER)" >&2
  exit 2
fi
work=${WORK_DIR:-$(mktemp -d /tmp/split-stress.XXXXXX)}
mkdir -p "$work"

export CYCLONEDDS_URI="file://$root/bench/support/cyclonedds-loopback.xml"
# The same sanitizer settings as the test suite's; a normal build ignores them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/tests/support/tsan.supp}"

sanitizer_pattern='ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer|SUMMARY: [A-Za-z]*Sanitizer'
sizes=(100K 150K 200K 300K 500K)
durations=(0.2 0.3 0.5 0.8)

pick() { local -n list=$1; echo "${list[RANDOM % ${#list[@]}]}"; }
# A random time between $1 and $2 seconds, in steps of 10 ms.
between() { awk -v a="$1" -v b="$2" -v r=$RANDOM 'BEGIN { printf "%.2f", a + (b - a) * (r % 1000) / 1000 }'; }

# The samples `rnr info --json` counts in a file; empty when it cannot open it.
samples_of() {
  "$check_rnr" info --json "$1" 2>>"$2" | sed -n 's/^{.*"writer_count":[0-9]*,"samples":\([0-9]*\),.*/\1/p'
}

failures=0
reports=0
declare -A outcomes

for i in $(seq 1 "$runs"); do
  domain=$((73 + i % 7))
  dir="$work/run-$i"
  rm -rf "$dir"
  mkdir -p "$dir"
  rec="$dir/rec.sqlite3"
  bounds=()
  case $((RANDOM % 3)) in
    0) bounds=(--max-size "$(pick sizes)") ;;
    1) bounds=(--max-duration "$(pick durations)") ;;
    2) bounds=(--max-size "$(pick sizes)" --max-duration "$(pick durations)") ;;
  esac
  roll=$((RANDOM % 100))
  if [ $roll -lt 65 ]; then
    stop=duration
  elif [ $roll -lt 80 ]; then
    stop=INT
  elif [ $roll -lt 94 ]; then
    stop=TERM
  else
    stop=KILL
  fi
  stop_at=$(between 0.3 2.4)
  late1=$(between 0.4 1.6)
  late2=$(between 0.3 1.9)

  pids=()
  "$publisher" --domain $domain --topic Steady --topics 4 --count 300 --rate 200 --payload 2048 --summary \
    --linger 0 --delay 0.2 >"$dir/pub1.log" 2>&1 &
  pids+=($!)
  "$publisher" --domain $domain --topic Late --topics 3 --type unkeyed --count 150 --rate 150 --payload 4096 \
    --summary --linger 0 --delay "$late1" >"$dir/pub2.log" 2>&1 &
  pids+=($!)
  "$publisher" --domain $domain --topic Mid --topics 2 --type appendable --best-effort --count 200 --rate 300 \
    --payload 512 --summary --linger 0 --delay "$late2" >"$dir/pub3.log" 2>&1 &
  pids+=($!)

  command=("$rnr" record -d $domain -a "${bounds[@]}" -o "$rec")
  if [ $stop = duration ]; then
    "${command[@]}" --duration 2.5 >"$dir/out.log" 2>"$dir/err.log"
    rc=$?
  else
    "${command[@]}" --duration 10 >"$dir/out.log" 2>"$dir/err.log" &
    recorder=$!
    sleep "$stop_at"
    kill -s $stop $recorder 2>/dev/null
    wait $recorder 2>/dev/null
    rc=$?
  fi
  # Publishers whose reader went away may wait for acknowledgements: a few seconds, then they go.
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done

  problems=()
  what="run $i (domain $domain, ${bounds[*]}, stop: $stop${stop:+ }$([ $stop = duration ] || echo "at $stop_at s"))"
  if grep -Eq "$sanitizer_pattern" "$dir/err.log"; then
    problems+=("sanitizer report")
    reports=$((reports + 1))
  fi
  summary=$(sed -n 's/^Recorded \([0-9,]*\) sample.*/\1/p' "$dir/out.log" | tr -d ,)
  if [ $stop = KILL ]; then
    [ $rc -eq 137 ] || problems+=("exit $rc after kill -9")
    # Whatever the kill left opens in our programs (a part cut short by the kill included).
    for f in "$dir"/rec*.sqlite3; do
      [ -e "$f" ] || continue
      if [ ! -s "$f" ]; then
        outcomes[empty-leftover]=$((${outcomes[empty-leftover]:-0} + 1))
        continue
      fi
      [ -n "$(samples_of "$f" "$dir/info.log")" ] || problems+=("leftover $(basename "$f") does not open")
    done
    # A new recording under the same name: starts, or is refused naming a file with samples.
    "${command[@]}" --duration 0.3 >"$dir/again.out" 2>"$dir/again.err"
    again=$?
    if [ $again -ne 0 ] && [ $again -ne 3 ]; then
      if ! grep -q "already exists and holds" "$dir/again.err"; then
        problems+=("the rerun exits $again: $(tail -1 "$dir/again.err")")
      fi
      outcomes[rerun-refused]=$((${outcomes[rerun-refused]:-0} + 1))
    else
      outcomes[rerun-started]=$((${outcomes[rerun-started]:-0} + 1))
    fi
    if grep -Eq "$sanitizer_pattern" "$dir/again.err"; then
      problems+=("sanitizer report in the rerun")
      reports=$((reports + 1))
    fi
  else
    case $rc in
      0) ;;
      3) if [ $stop = duration ] || awk -v t="$stop_at" 'BEGIN { exit !(t > 1.5) }'; then
           problems+=("nothing recorded (exit 3)")
         fi ;;
      *) problems+=("exit $rc: $(tail -1 "$dir/err.log")") ;;
    esac
    [ -e "$rec" ] && problems+=("the file keeps the unnumbered name")
    total=0
    parts=0
    for n in $(seq 1 999); do
      part=$(printf '%s/rec_%03d.sqlite3' "$dir" "$n")
      [ -e "$part" ] || break
      parts=$n
      if [ ! -s "$part" ]; then problems+=("part $n is 0 bytes"); continue; fi
      count=$(samples_of "$part" "$dir/info.log")
      if [ -z "$count" ]; then problems+=("part $n does not open"); continue; fi
      if [ "$count" -eq 0 ] && [ $rc -ne 3 ]; then problems+=("part $n holds no sample"); fi
      total=$((total + count))
    done
    [ $parts -gt 0 ] || problems+=("no part")
    ls "$dir"/rec*-wal "$dir"/rec*-shm "$dir"/rec*-journal >/dev/null 2>&1 && problems+=("a log is left")
    if [ -z "$summary" ]; then
      problems+=("no summary")
    elif [ "$summary" -ne "$total" ]; then
      problems+=("the summary says $summary samples, the parts hold $total")
    fi
    outcomes[parts]=$((${outcomes[parts]:-0} + parts))
  fi
  outcomes[$stop]=$((${outcomes[$stop]:-0} + 1))

  if [ ${#problems[@]} -gt 0 ]; then
    failures=$((failures + 1))
    printf '%s FAILED: %s (files kept in %s)\n' "$what" "$(IFS=';'; echo "${problems[*]}")" "$dir"
  else
    rm -rf "$dir"
  fi
  if [ $((i % 25)) -eq 0 ]; then echo "... $i runs, $failures failures" >&2; fi
done

echo "stops: duration ${outcomes[duration]:-0}, Ctrl-C ${outcomes[INT]:-0}, SIGTERM ${outcomes[TERM]:-0}," \
  "kill -9 ${outcomes[KILL]:-0} (reruns started ${outcomes[rerun-started]:-0}, refused ${outcomes[rerun-refused]:-0};" \
  "0-byte leftovers ${outcomes[empty-leftover]:-0}); parts written ${outcomes[parts]:-0}"
echo "runs $runs failures $failures sanitizer-reports $reports"
[ $failures -eq 0 ]
