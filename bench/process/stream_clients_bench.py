#!/usr/bin/python3
"""Whole-process comparison: N RTSP streams into one host-tool process, N ffmpeg and N GStreamer clients.

usage: stream_clients_bench.py [--streams 1,64] [--transport udp,tcp] [--rounds 5] [--duration 12]
                               [--pin 0,1] [--clients ours,ffmpeg,gst] [--tool PATH] [--cache DIR]

Source: a 720p H.264 file (libx264, about 3.4 Mbit/s, one key frame a second) made once with ffmpeg into
the cache folder, served by GStreamer's RTSP server (tests/interop/gst_rtsp_serve.py, unshared media, so
every client gets the file from its start) on 127.0.0.1 over UDP or interleaved in the RTSP connection.

Clients, run one after the other in each round (the order turns by one each round):
  ours    one `tessarine record --inputs N --rtsp-path bench,bench,...` process (a video server with N
          inputs, one stream each: the tool drives one device per process), `--format raw`
  ffmpeg  N processes `ffmpeg -rtsp_transport T -i URL -c copy -f h264`
  gst     N processes `gst-launch-1.0 rtspsrc ! rtph264depay ! byte-stream ! filesink`
Every client streams for --duration seconds from its start and is then stopped with SIGINT (each one's
clean stop); the harness waits for it with wait4.

Figures, medians over the rounds:
  CPU/stream   user+sys of the client processes (wait4's rusage) over N streams' time from their
               process's start to its stop, as % of one core
  MB/stream    ours: (peak RSS with N streams - peak RSS with one) / (N - 1), from a one-stream run of
               ours in the same round; N processes: the sum of their peak RSS / N (each added stream is a
               process). Peak RSS is VmHWM, read just before the stop.
  frames       distinct source frames recorded per stream in a run (a stream that stalls records few)
  lost         source frames missing inside each recording's span (first to last recorded source frame),
               summed over the streams, and as a share of the frames in those spans
  damaged      recorded access units that match no source frame (a frame with a packet missing)
  skipped      source frames before a recording's first one (every session starts at the file's start),
               the median over the streams
  kdrops       the kernel's receive-buffer drops at the clients' UDP sockets (/proc/net/udp), read just
               before the stop
  first        time from the client's start to its first frame: for ours the driver's log record of the
               channel going online (it is written at the first frame delivered); for the others the
               first growth of the output file, which is written unbuffered for this purpose
               (ffmpeg -flush_packets 1, filesink buffer-mode=unbuffered); every client keeps its
               default buffering otherwise.
Frame matching: each recording and the source are split into access units at the start codes; an access
unit is its slices (NAL types 1 and 5; a slice with first_mb_in_slice 0 starts the next unit) with
trailing zero bytes dropped, so SEI, SPS, PPS and AUD that one client repeats and another does not make
no difference; its SHA-1 is looked up among the source's.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from annexb import nal_units

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(ROOT, "tests", "interop", "gst_rtsp_serve.py")
MOUNT = "bench"
KEPT = []  # client folders kept for a look at their logs
SOURCE_SECONDS = 40  # longer than any run, so that no stream ends while it is recorded


def log(text):
    print(text, file=sys.stderr, flush=True)


# --- source and frame matching ---------------------------------------------------------------------

def make_source(cache):
    os.makedirs(cache, exist_ok=True)
    mp4 = os.path.join(cache, "bench-720p-3400k.mp4")
    annexb = os.path.join(cache, "bench-720p-3400k.h264")
    if not os.path.exists(mp4):
        log("making the source file %s" % mp4)
        # Noise keeps the rate near 3.4 Mbit/s; the counter in testsrc2 makes every frame unique.
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=25", "-t", str(SOURCE_SECONDS), "-vf",
                        "noise=alls=10:allf=t", "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main",
                        "-bf", "0", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-b:v", "3400k",
                        "-maxrate", "3400k", "-bufsize", "3400k", "-pix_fmt", "yuv420p", mp4 + ".tmp.mp4"],
                       check=True)
        os.rename(mp4 + ".tmp.mp4", mp4)
    if not os.path.exists(annexb):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", mp4, "-c", "copy", "-bsf:v",
                        "h264_mp4toannexb", "-f", "h264", annexb], check=True)
    return mp4, annexb


def access_unit_hashes(data):
    units, current = [], []
    for _, nal in nal_units(data):
        if nal[0] & 0x1F not in (1, 5):
            continue
        # first_mb_in_slice is ue(v): 0 is the single bit 1.
        if current and len(nal) > 1 and nal[1] & 0x80:
            units.append(current)
            current = []
        current.append(nal)
    if current:
        units.append(current)
    return [hashlib.sha1(b"".join(len(n).to_bytes(4, "big") + n for n in u)).digest() for u in units]


def match(path, source_index):
    """(frames in the recorded span, frames lost in it, damaged units, first source frame) of a recording."""
    try:
        with open(path, "rb") as f:
            hashes = access_unit_hashes(f.read())
    except FileNotFoundError:
        return 0, 0, 0, None
    found = [source_index[h] for h in hashes if h in source_index]
    damaged = len(hashes) - len(found)
    if not found:
        return 0, 0, damaged, None
    span = max(found) - min(found) + 1
    return span, span - len(set(found)), damaged, min(found)


def cpu_list(text):
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.extend(range(int(first), int(last or first) + 1))
    return cpus


# --- server ----------------------------------------------------------------------------------------

class Server:
    def __init__(self, mp4, folder, pin):
        launch = ("( filesrc location=%s ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )"
                  % mp4)
        # Appending: the server writes through the same open file whose offset this process moves
        # when it reads the log, and a plain write could land before what it wrote already.
        path = os.path.join(folder, "server.log")
        open(path, "w").close()
        self.out = open(path, "a+")
        prefix = []
        if pin:
            # The server keeps off the clients' cores.
            rest = sorted(os.sched_getaffinity(0) - set(cpu_list(pin)))
            prefix = ["taskset", "-c", ",".join(map(str, rest))] if rest else []
        self.proc = subprocess.Popen(prefix + ["/usr/bin/python3", SERVER, "--cgi", "/%s=%s" % (MOUNT, launch)],
                                     stdout=self.out, stderr=subprocess.STDOUT)
        deadline = time.time() + 30
        self.rtsp = self.cgi = None
        while time.time() < deadline and not (self.rtsp and self.cgi):
            time.sleep(0.1)
            self.out.seek(0)
            text = self.out.read()
            m = re.search(r"serving rtsp://[\d.]+:(\d+)", text)
            self.rtsp = m and int(m.group(1))
            m = re.search(r"cgi http://[\d.]+:(\d+)", text)
            self.cgi = m and int(m.group(1))
            if self.proc.poll() is not None:
                break
        if not (self.rtsp and self.cgi):
            sys.exit("the GStreamer RTSP server did not start:\n" + text)

    def url(self):
        return "rtsp://127.0.0.1:%d/%s" % (self.rtsp, MOUNT)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()


# --- clients ---------------------------------------------------------------------------------------

def client_commands(kind, n, transport, server, folder, tool):
    """[(argv, [output files])]: one process for ours, n for the others."""
    url = server.url()
    if kind == "ours":
        argv = [tool, "record", "--host", "127.0.0.1", "--port", str(server.cgi), "--rtsp-port",
                str(server.rtsp), "--rtsp-path", ",".join([MOUNT] * n), "--inputs", str(n), "--stream", "h264",
                "--format", "raw", "--transport", transport, "--no-password", "--no-status", "--log-level", "info",
                "-o", folder]
        return [(argv, [os.path.join(folder, "input%d.h264" % i) for i in range(n)])]
    runs = []
    for i in range(n):
        out = os.path.join(folder, "%s%d.h264" % (kind, i))
        if kind == "ffmpeg":
            argv = ["ffmpeg", "-nostdin", "-nostats", "-loglevel", "error", "-rtsp_transport", transport, "-i",
                    url, "-c", "copy", "-flush_packets", "1", "-f", "h264", out]
        else:
            argv = ["gst-launch-1.0", "-e", "-q", "rtspsrc", "location=" + url, "protocols=" + transport, "!",
                    "rtph264depay", "!", "video/x-h264,stream-format=byte-stream,alignment=au", "!", "filesink",
                    "buffer-mode=unbuffered", "location=" + out]
        runs.append((argv, [out]))
    return runs


def peak_rss_kb(pid):
    # VmHWM, not wait4's ru_maxrss: a child's ru_maxrss starts from the harness's own size at the fork.
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def udp_socket_inodes(pids):
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                try:
                    target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                except OSError:
                    continue
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            pass
    return inodes


def udp_drops(inodes):
    drops = 0
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[9] in inodes:
                        drops += int(fields[12])
        except OSError:
            pass
    return drops


ONLINE = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d{3}) .*?(?:\(channel (\d+)\) )?is online", re.M)


def first_frames_from_log(path, start, n):
    """Seconds from start to each channel's online record (the driver writes it at the first frame)."""
    with open(path, errors="replace") as f:
        text = f.read()
    day = time.mktime(time.localtime(start)[:3] + (0, 0, 0, 0, 0, -1))
    firsts = {}
    for m in ONLINE.finditer(text):
        h, mi, s, ms, channel = (int(g or 0) for g in m.groups())
        at = day + h * 3600 + mi * 60 + s + ms / 1000.0
        if at < start - 43200:  # past midnight
            at += 86400
        firsts.setdefault(channel, at - start)
    return [firsts[c] for c in sorted(firsts)][:n]


def run_client(kind, n, transport, server, duration, pin, tool, source_index, work):
    folder = tempfile.mkdtemp(prefix=kind + "-", dir=work)
    runs = client_commands(kind, n, transport, server, folder, tool)
    prefix = ["taskset", "-c", pin] if pin else []
    procs = []
    err = open(os.path.join(folder, "stderr.log"), "w")
    try:
        for argv, outputs in runs:
            started = time.time()
            proc = subprocess.Popen(prefix + argv, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
            procs.append((proc, started, outputs))
        return measure(kind, n, transport, duration, source_index, folder, procs, err)
    except BaseException:
        for proc, _, _ in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        raise


def measure(kind, n, transport, duration, source_index, folder, procs, err):
    last_start = procs[-1][1]
    first = {}
    # Poll the files for their first growth until all have it or the run ends.
    files = [(o, started) for _, started, outputs in procs for o in outputs] if kind != "ours" else []
    while time.time() < last_start + duration:
        pending = False
        for path, started in files:
            if path in first:
                continue
            try:
                if os.stat(path).st_size > 0:
                    first[path] = time.time() - started
                    continue
            except FileNotFoundError:
                pass
            pending = True
        time.sleep(0.01 if pending else 0.2)
    kdrops = udp_drops(udp_socket_inodes([p.pid for p, _, _ in procs])) if transport == "udp" else 0
    rss_kb = sum(peak_rss_kb(p.pid) for p, _, _ in procs)
    stopped = time.time()
    for proc, _, _ in procs:
        proc.send_signal(signal.SIGINT)
    # The processes started one after the other: each one's CPU time counts against its own run time.
    wall = sum(stopped - started for _, started, _ in procs) / len(procs) * n
    cpu = 0.0
    failed = 0
    deadline = time.time() + 30
    for proc, _, _ in procs:
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.time() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                failed += 1
                break
            time.sleep(0.02)
        proc.returncode = status
        cpu += usage.ru_utime + usage.ru_stime
    err.close()
    if kind == "ours":
        firsts = first_frames_from_log(os.path.join(folder, "stderr.log"), procs[0][1], n)
    else:
        firsts = list(first.values())
    span = lost = damaged = 0
    starts = []
    for _, _, outputs in procs:
        for path in outputs:
            s, l, d, start = match(path, source_index)
            span, lost, damaged = span + s, lost + l, damaged + d
            if start is not None:
                starts.append(start)
    empty = sum(1 for _, _, outputs in procs for path in outputs
                if not os.path.exists(path) or os.path.getsize(path) == 0)
    if empty or failed:
        log("  %s: %d of %d recordings empty, %d processes killed; logs kept in %s" %
            (kind, empty, n, failed, folder))
        KEPT.append(folder)
    else:
        shutil.rmtree(folder)
    return {
        "cpu": cpu / wall * 100.0,
        "rss_mb": rss_kb / 1024.0,
        "processes": len(procs),
        "span": span,
        "lost": lost,
        "recorded": (span - lost) / n,
        "damaged": damaged,
        "kdrops": kdrops,
        "start": statistics.median(starts) if starts else float("nan"),
        "first": statistics.median(firsts) if firsts else float("nan"),
        "first_max": max(firsts) if firsts else float("nan"),
        "missing_first": n - len(firsts),
    }


# --- report ----------------------------------------------------------------------------------------

def median(rows, key):
    values = [r[key] for r in rows]
    return statistics.median(values) if values else float("nan")


def bench_case(args, n, transport, mp4, source_index, work):
    kinds = list(args.clients)
    results = {k: [] for k in kinds}
    baseline = []
    for r in range(args.rounds):
        server = Server(mp4, work, args.pin)
        try:
            order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
            for kind in order:
                res = run_client(kind, n, transport, server, args.duration, args.pin, args.tool, source_index,
                                 work)
                results[kind].append(res)
                log("  round %d %-6s cpu/stream %5.2f%%  rss %7.1f MB  lost %d/%d  damaged %d  kdrops %d  "
                    "skipped %g  first %.2f s" % (r + 1, kind, res["cpu"], res["rss_mb"], res["lost"], res["span"],
                                                   res["damaged"], res["kdrops"], res["start"], res["first"]))
            if "ours" in kinds and n > 1 and not args.no_baseline:
                res = run_client("ours", 1, transport, server, args.duration, args.pin, args.tool,
                                 source_index, work)
                baseline.append(res)
                log("  round %d ours-1 rss %.1f MB" % (r + 1, res["rss_mb"]))
        finally:
            server.stop()
    rows = []
    for kind in kinds:
        rs = results[kind]
        if kind == "ours":
            if n > 1 and baseline:
                per_stream = [(a["rss_mb"] - b["rss_mb"]) / (n - 1) for a, b in zip(rs, baseline)]
                mem = statistics.median(per_stream)
            else:
                mem = float("nan")
        else:
            mem = statistics.median([x["rss_mb"] / n for x in rs])
        lost = sum(x["lost"] for x in rs)
        span = sum(x["span"] for x in rs)
        rows.append({
            "kind": kind, "cpu": median(rs, "cpu"), "mem": mem, "lost": lost, "span": span,
            "recorded": median(rs, "recorded"),
            "lost_runs": sum(1 for x in rs if x["lost"]), "lost_max": max(x["lost"] * 100.0 / x["span"]
                                                                          if x["span"] else 0 for x in rs),
            "damaged": sum(x["damaged"] for x in rs), "kdrops": sum(x["kdrops"] for x in rs),
            "start": median(rs, "start"), "first": median(rs, "first"), "first_max": max(x["first_max"] for x in rs),
        })
    ratios = {}
    if "ours" in kinds:
        for other in kinds:
            if other != "ours":
                ratios[other] = statistics.median(
                    [o["cpu"] / x["cpu"] for o, x in zip(results["ours"], results[other]) if x["cpu"] > 0])
    return rows, ratios


def print_case(n, transport, rows, ratios, args):
    pin = " pinned to cores %s" % args.pin if args.pin else ""
    print("\n%d stream%s over %s%s, %d rounds of %g s" % (n, "s" if n > 1 else "", transport.upper(), pin,
                                                          args.rounds, args.duration))
    print("| client | CPU/stream (% core) | ours/it | MB/stream | frames/stream | frames lost (runs with loss, worst) "
          "| damaged | kernel drops | skipped at start | first frame s (median, worst) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        ratio = "%.2f" % ratios[row["kind"]] if row["kind"] in ratios else "-"
        mem = "-" if row["mem"] != row["mem"] else "%.2f" % row["mem"]
        lost = "%d of %d (%d/%d, %.1f%%)" % (row["lost"], row["span"], row["lost_runs"], args.rounds,
                                            row["lost_max"])
        print("| %s | %.2f | %s | %s | %.0f | %s | %d | %d | %g | %.2f, %.2f |" % (
            row["kind"], row["cpu"], ratio, mem, row["recorded"], lost, row["damaged"], row["kdrops"], row["start"],
            row["first"], row["first_max"]))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--streams", default="1,64", help="comma-separated stream counts (default 1,64)")
    ap.add_argument("--transport", default="udp,tcp", help="udp, tcp or both (default udp,tcp)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--duration", type=float, default=12.0, help="seconds of streaming per client (12)")
    ap.add_argument("--pin", default="", help="run the clients under taskset -c LIST, such as 0,1")
    ap.add_argument("--clients", default="ours,ffmpeg,gst")
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "tools", "tessarine", "tessarine"))
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                    os.path.expanduser("~/.cache"), "tessarine-bench"))
    ap.add_argument("--no-baseline", action="store_true",
                    help="no one-stream run of ours per round (no memory per added stream)")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    args.clients = args.clients.split(",")
    if "ours" in args.clients and not os.access(args.tool, os.X_OK):
        sys.exit("no host tool at %s (build first, or give --tool)" % args.tool)
    if args.duration + 1 > SOURCE_SECONDS:
        sys.exit("--duration must stay below %d s (the source's length)" % (SOURCE_SECONDS - 1))
    mp4, annexb = make_source(args.cache)
    with open(annexb, "rb") as f:
        source = access_unit_hashes(f.read())
    source_index = {h: i for i, h in enumerate(source)}
    if len(source_index) != len(source):
        sys.exit("the source has repeated frames; frames cannot be matched")
    print("source %s: %d frames; load average before: %s; %d cores" % (
        os.path.basename(mp4), len(source), " ".join(open("/proc/loadavg").read().split()[:3]), os.cpu_count()))
    work = tempfile.mkdtemp(prefix="tessarine-bench-")
    try:
        for transport in args.transport.split(","):
            for n in (int(x) for x in args.streams.split(",")):
                log("%d streams over %s" % (n, transport))
                rows, ratios = bench_case(args, n, transport, mp4, source_index, work)
                print_case(n, transport, rows, ratios, args)
    finally:
        if not KEPT:
            shutil.rmtree(work)
        else:
            log("kept %s" % work)
    print("load average after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
