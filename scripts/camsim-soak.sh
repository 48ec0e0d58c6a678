#!/usr/bin/env bash
# Streams from a simulated camera for a long time and reports its memory.
#   scripts/camsim-soak.sh [MINUTES] [CAMSIM]     (default 60 minutes, build/tools/camsim/camsim)
# Clients come and go in rounds of about 30 s: ffmpeg plays H.264 with AAC over UDP, MPEG-4 with G.711
# over TCP and the MJPEG stream over HTTP, curl reads and writes parameters (the codec of stream 1
# changes every round, so each round builds new media). After every round, when the clients are gone,
# the resident set size of the camsim process and the bytes it holds from malloc (its "stats" command)
# are sampled; the report gives both after the first round and at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-60}
camsim=${2:-build/tools/camsim/camsim}
[ -x "$camsim" ] || { echo "camsim-soak: $camsim is not built" >&2; exit 1; }
for tool in ffmpeg curl; do command -v $tool >/dev/null || { echo "camsim-soak: needs $tool" >&2; exit 1; }; done

work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$camsim" --profile camera --password soak <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"   # keeps camsim's stdin open
for _ in $(seq 100); do grep -q '^camsim ready' "$work/out" 2>/dev/null && break; sleep 0.1; done
ready=$(head -1 "$work/out")
http=$(sed -n 's/.* http=127.0.0.1:\([0-9]*\).*/\1/p' <<<"$ready")
rtsp=$(sed -n 's/.* rtsp=127.0.0.1:\([0-9]*\).*/\1/p' <<<"$ready")
[ -n "$http" ] && [ -n "$rtsp" ] || { echo "camsim-soak: camsim did not start: $(cat "$work/err")" >&2; exit 1; }
echo "camsim-soak: $ready; $minutes minutes"

cgi() { curl -s -o /dev/null -u root:soak "http://127.0.0.1:$http/cgi-bin/admin/$1"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
heap_kb() {
    # The request logs are the device's record for tests, not memory it loses; empty them first.
    printf 'requests clear\nrtsp-requests clear\nstats\n' >&3
    sleep 0.5
    grep -o 'heap_in_use=[0-9]*' "$work/out" | tail -1 | awk -F= '{print int($2 / 1024)}'
}

cgi "setparam.cgi?audioin_c0_s0_codectype=aac4"
end=$(( $(date +%s) + minutes * 60 ))
round=0
first=""
firstHeap=""
failures=0
while [ "$(date +%s)" -lt "$end" ]; do
    round=$((round + 1))
    if [ $((round % 2)) -eq 0 ]; then codec=mpeg4; else codec=h264; fi
    cgi "setparam.cgi?videoin_c0_s1_codectype=$codec&audioin_c0_s0_codectype=$([ $((round % 3)) -eq 0 ] && echo g711 || echo aac4)"
    ffmpeg -nostdin -v error -rtsp_transport udp -i "rtsp://root:soak@127.0.0.1:$rtsp/live.sdp" -t 25 -f null - &
    a=$!
    ffmpeg -nostdin -v error -rtsp_transport tcp -i "rtsp://root:soak@127.0.0.1:$rtsp/live2.sdp" -t 25 -f null - &
    b=$!
    ffmpeg -nostdin -v error -i "http://root:soak@127.0.0.1:$http/video3.mjpg" -t 25 -f null - &
    c=$!
    for _ in $(seq 20); do cgi "getparam.cgi?capability&status&videoin"; sleep 1; done
    for p in $a $b $c; do wait $p || failures=$((failures + 1)); done
    sleep 3   # sessions end, media go
    rss=$(rss_kb)
    heap=$(heap_kb)
    [ -n "$first" ] || { first=$rss; firstHeap=$heap; }
    printf 'camsim-soak: round %d  %s  rss %d kB  heap in use %d kB\n' "$round" "$(date +%H:%M:%S)" "$rss" "$heap"
done
last=$(rss_kb)
lastHeap=$(heap_kb)
echo "camsim-soak: $round rounds, $failures failed client runs"
echo "camsim-soak: rss after round 1 $first kB, at the end $last kB (change $((last - first)) kB)"
echo "camsim-soak: heap in use after round 1 $firstHeap kB, at the end $lastHeap kB (change $((lastHeap - firstHeap)) kB)"
echo "camsim-soak: $(grep '^OK rtsp_clients' "$work/out" | tail -1)"
[ "$failures" -eq 0 ]
