#!/usr/bin/env bash
# Runs the host tool against a simulated camera that keeps failing, and checks that no process grows.
#   scripts/tool-fault-soak.sh [MINUTES] [BUILD_DIR]      (default 30 minutes, build)
#   scripts/tool-fault-soak.sh --judge SAMPLES.csv WINDOW_SECONDS     (the verdict on a kept run)
# Separate processes for the whole run: camsim, `tessarine record --audio` (a new file every minute, so
# that a file's index in the muxer does not pass for growth) and `tessarine io`
# (camsim's inputs switch meanwhile); beside them a loop of short `tessarine ptz` commands (moves,
# zoom, preset list/add/recall/delete). Every 20-40 s (random) camsim gets a fault: a restart, closed
# connections, RTCP BYE, media off, dropped or reordered packets, stalled or delayed HTTP or RTSP
# replies, HTTP errors, refused logins; the lasting ones end after a few seconds.
# Every 10 s the threads, open descriptors and resident size of camsim, record and io go to
# samples.csv. At the end it prints per process the first, last and largest of each, and the resident
# growth over the last two thirds of the run (minute 10 to 30 of the default run), and fails when a
# process ended early, or its threads or descriptors grew steadily (the median rises from each third of
# the window to the next: a fault moves a sample or two, a leak moves the medians), or
# its resident size grew by 1 MB or more (median of the last three samples against that of the three
# at the window's start).
# MINUTES may be a fraction (3 or 0.5 for a smoke run; the window scales). SOAK_DIR keeps the samples,
# logs and recordings there instead of in a temporary folder that goes at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# Prints the figures of a samples file and fails on growth from second WINDOW on.
judge() {
    awk -F, -v window="$2" '
    NR == 1 { next }
    {
        p = $2; if (!(p in count)) order[++names] = p
        n = ++count[p]
        t[p, n] = $1; th[p, n] = $4; fd[p, n] = $5; rss[p, n] = $6
    }
    function median3(a, b, c) { return a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b)) }
    # The median of arr[p, from..to]: a fault dips or lifts a sample or two, a leak moves the median.
    function median_of(arr, p, from, to,    i, j, n, v, x) {
        n = 0
        for (i = from; i <= to; i++) {
            x = arr[p, i]
            for (j = n; j > 0 && v[j] > x; j--) v[j + 1] = v[j]
            v[j + 1] = x
            n++
        }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    # Steady growth: the median rises from each third of the window to the next.
    function rising(arr, p, w, third,    a, b, c) {
        a = median_of(arr, p, w, w + third - 1)
        b = median_of(arr, p, w + third, w + 2 * third - 1)
        c = median_of(arr, p, w + 2 * third, w + 3 * third - 1)
        return a < b && b < c
    }
    function stats(arr, p, label,    i, mx) {
        mx = arr[p, 1]
        for (i = 1; i <= count[p]; i++) if (arr[p, i] > mx) mx = arr[p, i]
        printf "  %-8s %-7s first %8d  last %8d  max %8d\n", p, label, arr[p, 1], arr[p, count[p]], mx
    }
    END {
        bad = 0
        printf "tool-fault-soak: per process (rss in kB); window from second %d\n", window
        for (k = 1; k <= names; k++) {
            p = order[k]
            stats(th, p, "threads"); stats(fd, p, "fds"); stats(rss, p, "rss_kB")
            # The window: the samples from `window` seconds on.
            w = 0
            for (i = 1; i <= count[p]; i++) if (t[p, i] >= window) { w = i; break }
            if (w == 0 || count[p] - w + 1 < 6) {
                printf "  %-8s too few samples in the window\n", p
                bad = 1
                continue
            }
            last = count[p]; size = last - w + 1; third = int(size / 3)
            growth = median3(rss[p, last], rss[p, last - 1], rss[p, last - 2]) - median3(rss[p, w], rss[p, w + 1], rss[p, w + 2])
            printf "  %-8s rss growth in the window %d kB\n", p, growth
            if (growth >= 1024) { printf "  %-8s FAIL: resident size grew by 1 MB or more\n", p; bad = 1 }
            if (rising(th, p, w, third)) {
                printf "  %-8s FAIL: threads grow\n", p; bad = 1
            }
            if (rising(fd, p, w, third)) {
                printf "  %-8s FAIL: descriptors grow\n", p; bad = 1
            }
        }
        exit bad
    }' "$1"
}

if [ "${1:-}" = --judge ]; then
    judge "$2" "$3"
    exit
fi

minutes=${1:-30}
build=${2:-build}
camsim=$build/tools/camsim/camsim
tool=$build/tools/tessarine/tessarine
for program in "$camsim" "$tool"; do
    [ -x "$program" ] || { echo "tool-fault-soak: $program is not built" >&2; exit 1; }
done
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); if (s < 60) s = 60; print s }')
sample_every=10

if [ -n "${SOAK_DIR:-}" ]; then
    work=$SOAK_DIR
    mkdir -p "$work"
    keep=1
else
    work=$(mktemp -d)
    keep=0
fi
pids=()
loops=()
# Ends a helper loop and what it runs now (a sleep, a ptz command under timeout).
stop_loop() {
    kill "$1" 2>/dev/null || true
    pkill -TERM -P "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    for p in "${loops[@]}"; do stop_loop "$p"; done
    for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    [ "$keep" -eq 1 ] || rm -rf "$work"
}
trap cleanup EXIT

rm -f "$work/in"
mkfifo "$work/in"
# camsim's default account (root / camsim); the tool takes the password from the environment.
"$camsim" --profile camera <"$work/in" >"$work/camsim.out" 2>"$work/camsim.err" &
camsim_pid=$!
pids+=("$camsim_pid")
exec 3>"$work/in" # keeps camsim's stdin open: its control channel
for _ in $(seq 100); do grep -q '^camsim ready' "$work/camsim.out" 2>/dev/null && break; sleep 0.1; done
ready=$(head -1 "$work/camsim.out")
http=$(sed -n 's/.* http=127.0.0.1:\([0-9]*\).*/\1/p' <<<"$ready")
rtsp=$(sed -n 's/.* rtsp=127.0.0.1:\([0-9]*\).*/\1/p' <<<"$ready")
[ -n "$http" ] && [ -n "$rtsp" ] || { echo "tool-fault-soak: camsim did not start: $(cat "$work/camsim.err")" >&2; exit 1; }
echo "tool-fault-soak: $ready; $seconds s; files in $work"
export TESSARINE_PASSWORD=camsim
device=(--host 127.0.0.1 --port "$http")

"$tool" record "${device[@]}" --rtsp-port "$rtsp" --audio --size 320x240 --fps 10 --frame-timeout 0 \
    --segment 1m --no-status -o "$work/recordings" >"$work/record.out" 2>"$work/record.err" &
record_pid=$!
pids+=("$record_pid")
"$tool" io "${device[@]}" --digital-inputs 2 --digital-outputs 1 >"$work/io.out" 2>"$work/io.err" &
io_pid=$!
pids+=("$io_pid")

ptz_loop() {
    local n=0 code
    while :; do
        n=$((n + 1))
        for action in "move left" "move up-right" "zoom in" "preset list" "preset add soak$n" \
            "preset recall soak$n" "preset delete soak$n"; do
            code=0
            # shellcheck disable=SC2086 # the action is words
            timeout -k 5 60 "$tool" ptz "${device[@]}" $action -t 0.3 --settle 0.5 -q \
                >>"$work/ptz.out" 2>>"$work/ptz.err" || code=$?
            echo "$(date +%s),$action,$code" >>"$work/ptz.csv"
        done
        sleep 1
    done
}
ptz_loop &
ptz_pid=$!
loops+=("$ptz_pid")

# Faults: the command, and the one that ends it a few seconds later ("" when it ends by itself).
faults=(
    "restart 3000|"
    "close|"
    "bye|"
    "media off|media on"
    "drop 0.3|drop 0"
    "reorder 0.2|reorder 0"
    "silent http on|silent http off"
    "silent rtsp on|silent rtsp off"
    "delay http 3000|delay http 0"
    "delay rtsp 3000|delay rtsp 0"
    "status 503|status 0"
    "logins refuse|logins accept"
)
fault_loop() {
    local pick start end
    while :; do
        sleep $((20 + RANDOM % 21))
        pick=${faults[RANDOM % ${#faults[@]}]}
        start=${pick%%|*}
        end=${pick#*|}
        echo "$(date +%s),$start" >>"$work/faults.csv"
        echo "$start" >&3
        if [ -n "$end" ]; then
            sleep $((3 + RANDOM % 6))
            echo "$end" >&3
        fi
    done
}
fault_loop &
fault_pid=$!
loops+=("$fault_pid")

input_loop() {
    local state=on
    while :; do
        sleep 7
        echo "input $((RANDOM % 2)) $state" >&3
        [ "$state" = on ] && state=off || state=on
    done
}
input_loop &
input_pid=$!
loops+=("$input_pid")

echo "second,process,pid,threads,fds,rss_kb" >"$work/samples.csv"
sample() {
    local name=$1 pid=$2 threads rss fds
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
    fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    [ -n "$threads" ] && [ -n "$rss" ] || return 1
    echo "$3,$name,$pid,$threads,$fds,$rss" >>"$work/samples.csv"
}
started=$(date +%s)
ended_early=""
while :; do
    now=$(date +%s)
    elapsed=$((now - started))
    for entry in "camsim:$camsim_pid" "record:$record_pid" "io:$io_pid"; do
        sample "${entry%%:*}" "${entry#*:}" "$elapsed" || {
            case " $ended_early " in *" ${entry%%:*} "*) ;; *) ended_early="$ended_early ${entry%%:*}" ;; esac
        }
    done
    # camsim logs every request for its tests; that record is not memory the device loses.
    printf 'requests clear\nrtsp-requests clear\n' >&3
    [ -z "$ended_early" ] || break
    [ "$elapsed" -lt "$seconds" ] || break
    rest=$((sample_every - ($(date +%s) - now)))
    [ "$rest" -le 0 ] || sleep "$rest"
done

for p in "${loops[@]}"; do stop_loop "$p"; done
loops=()
for s in media\ on "drop 0" "reorder 0" "silent http off" "silent rtsp off" "delay http 0" "delay rtsp 0" \
    "status 0" "logins accept"; do
    echo "$s" >&3
done
record_code=0
io_code=0
kill -INT "$record_pid" "$io_pid" 2>/dev/null || true
wait "$record_pid" || record_code=$?
wait "$io_pid" || io_code=$?
pids=("$camsim_pid")

echo "tool-fault-soak: $(wc -l <"$work/faults.csv" 2>/dev/null || echo 0) faults:" \
    "$(cut -d, -f2 "$work/faults.csv" 2>/dev/null | sort | uniq -c | awk '{n = $1; $1 = ""; printf "%s%s x%d", sep, substr($0, 2), n; sep = ", "}')"
awk -F, 'END { printf "tool-fault-soak: %d ptz commands, %d failed (while faults lasted, some do)\n", NR, failed }
    $3 != 0 { failed++ }' "$work/ptz.csv" 2>/dev/null || true
echo "tool-fault-soak: record ended with $record_code, io with $io_code;" \
    "$(find "$work/recordings" -type f 2>/dev/null | wc -l) recorded files"
[ -z "$ended_early" ] || echo "tool-fault-soak: ended before the run did:$ended_early"

window=$((seconds / 3))
verdict=0
judge "$work/samples.csv" "$window" || verdict=1
[ -z "$ended_early" ] || verdict=1
echo "tool-fault-soak: samples in $work/samples.csv$([ "$keep" -eq 1 ] || echo ' (removed; set SOAK_DIR to keep them)')"
[ "$verdict" -eq 0 ] && echo "tool-fault-soak: flat" || echo "tool-fault-soak: FAILED"
exit "$verdict"
