#!/usr/bin/python3
"""Whole-process comparison: N RTSP streams into one host-tool process, N ffmpeg and N GStreamer clients, and
the cost floor of receiving them.

usage: stream_clients_bench.py [--streams 1,64] [--transport udp,tcp] [--rounds 3] [--duration 60]
                               [--warmup 20] [--pin 0,1] [--clients ours,ours-raw,ffmpeg,ffmpeg-null,gst,floor]
                               [--tool PATH] [--cache DIR]

Source: a 100 s 720p H.264 file (libx264, about 3.4 Mbit/s, one key frame a second), and the same video with
a 48 kHz mono AAC track, made once with ffmpeg into the cache folder, served by GStreamer's RTSP server
(tests/interop/gst_rtsp_serve.py, unshared media, so every session gets the file from its start) on
127.0.0.1 as /bench and /bench-aac, over UDP or interleaved in the RTSP connection. The source is longer
than any run: no stream ends or loops while it is recorded.

Clients, run one after the other in each round (the order turns by one each round):
  ours          one `tessarine record --inputs N --rtsp-path bench,bench,...` process (a video server with N
                inputs, one stream each: the tool drives one device per process), its default Matroska output
  ours-raw      the same with `--format raw`
  ours-audio    the same as ours on /bench-aac with `--audio` (each input also opens its audio session)
  ours-base     the same as ours with the tool of --base-tool (an earlier tree beside this one)
  ffmpeg        N processes `ffmpeg -rtsp_transport T -i URL -c copy out.mkv` (its default options)
  ffmpeg-null   N processes `ffmpeg -rtsp_transport T -i URL -c copy -f null -`
  ffmpeg-audio  ffmpeg on /bench-aac (both tracks into the Matroska file)
  gst           N processes `gst-launch-1.0 rtspsrc ! rtph264depay ! byte-stream ! filesink` (unbuffered)
  floor         one floor_receiver process (beside this script, built with cc): the N sessions set up over
                UDP, one thread, epoll, recvmmsg of 64, payloads discarded; UDP only
  floor-audio   floor_receiver on /bench-aac (both media of each session)
Every client streams for --duration seconds from the start of its last process and is then stopped with
SIGINT (each one's clean stop); the harness waits for it with wait4.

Figures, medians over the rounds unless said otherwise:
  steady       CPU of the client's processes (their CPU clocks, every thread, sampled) from --warmup
               seconds after the last process started to the stop, over N streams, as % of one core
  us/frame     steady CPU per frame: over the source's 25 frames a second per stream (each client
               receives all of them: see lost)
  ours/it      ours' us/frame over the client's in the same round: min / median / max over the rounds
  start-up     CPU before the window beyond the steady rate from the first frame on, per stream, in ms
               (loading, set-up, probing)
  whole run    user+sys of the processes (wait4's rusage) over N streams' time from start to stop, as % of
               one core (the figure of earlier trees)
  MB/stream    ours: (peak RSS with N streams - peak RSS with one) / (N - 1), from a one-stream run of
               ours in the same round; N processes: the sum of their peak RSS / N (each added stream is a
               process). Peak RSS is VmHWM, read just before the stop.
  frames       distinct source frames recorded per stream in a run (ffmpeg-null: frames it counted;
               floor: video packets with the marker bit)
  lost         source frames missing inside each recording's span (first to last recorded source frame),
               summed over the streams, and as a share of the frames in those spans; floor: packets
               missing by RTP sequence number
  damaged      recorded access units that match no source frame (a frame with a packet missing)
  skipped      source frames before a recording's first one (every session starts at the file's start),
               the median over the streams
  kdrops       the kernel's receive-buffer drops at the clients' UDP sockets (/proc/net/udp), read just
               before the stop
  first        time from the client's start to its first frame: for ours the driver's log record of the
               channel going online (it is written at the first frame delivered); for ffmpeg the first
               growth of the file (the header, written once its probe of the first frames ends); for gst
               the first growth of its unbuffered file; for the floor its first video frame
Frame matching: each recording (Matroska files turned into Annex B by ffmpeg's h264_mp4toannexb) and the
source are split into access units at the start codes; an access unit is its slices (NAL types 1 and 5; a
slice with first_mb_in_slice 0 starts the next unit) with trailing zero bytes dropped, so SEI, SPS, PPS and
AUD that one client repeats and another does not make no difference; its SHA-1 is looked up among the
source's.
"""
import argparse
import glob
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
FLOOR_SOURCE = os.path.join(HERE, "floor_receiver.c")
MOUNT = "bench"
AUDIO_MOUNT = "bench-aac"
KEPT = []  # client folders kept for a look at their logs
SOURCE_SECONDS = 100  # longer than any run, so that no stream ends while it is recorded
FRAME_RATE = 25
KINDS = ["ours", "ours-raw", "ours-audio", "ours-base", "ffmpeg", "ffmpeg-null", "ffmpeg-audio", "gst", "floor",
         "floor-audio"]
# Each client with audio beside the one that records the same video alone.
AUDIO_PAIRS = [("ours-audio", "ours"), ("ffmpeg-audio", "ffmpeg"), ("floor-audio", "floor")]


def log(text):
    print(text, file=sys.stderr, flush=True)


# --- source and frame matching ---------------------------------------------------------------------

def make_source(cache):
    os.makedirs(cache, exist_ok=True)
    stem = os.path.join(cache, "bench-720p-3400k-%ds" % SOURCE_SECONDS)
    mp4, aac, annexb = stem + ".mp4", stem + "-aac.mp4", stem + ".h264"
    if not os.path.exists(mp4):
        log("making the source file %s" % mp4)
        # Noise keeps the rate near 3.4 Mbit/s; the counter in testsrc2 makes every frame unique.
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=%d" % FRAME_RATE, "-t", str(SOURCE_SECONDS), "-vf",
                        "noise=alls=10:allf=t", "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main",
                        "-bf", "0", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-b:v", "3400k",
                        "-maxrate", "3400k", "-bufsize", "3400k", "-pix_fmt", "yuv420p", mp4 + ".tmp.mp4"],
                       check=True)
        os.rename(mp4 + ".tmp.mp4", mp4)
    if not os.path.exists(aac):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", mp4, "-f", "lavfi", "-i",
                        "sine=frequency=1000:sample_rate=48000", "-t", str(SOURCE_SECONDS), "-map", "0:v", "-map",
                        "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", "64k", "-ac", "1", aac + ".tmp.mp4"],
                       check=True)
        os.rename(aac + ".tmp.mp4", aac)
    if not os.path.exists(annexb):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", mp4, "-c", "copy", "-bsf:v",
                        "h264_mp4toannexb", "-f", "h264", annexb], check=True)
    return mp4, aac, annexb


def build_floor(work):
    path = os.path.join(work, "floor_receiver")
    subprocess.run(["cc", "-O2", "-Wall", "-o", path, FLOOR_SOURCE], check=True)
    return path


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


def annexb_of(paths):
    """The H.264 of recordings, Matroska files turned into Annex B."""
    data = b""
    for path in paths:
        if path.endswith(".mkv"):
            data += subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "quiet", "-i", path, "-map", "0:v", "-c",
                                    "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", "-"],
                                   stdout=subprocess.PIPE).stdout
        else:
            try:
                with open(path, "rb") as f:
                    data += f.read()
            except FileNotFoundError:
                pass
    return data


def match(paths, source_index):
    """(frames in the recorded span, frames lost in it, damaged units, first source frame) of a recording."""
    hashes = access_unit_hashes(annexb_of(paths))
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


def cpu_seconds(pid):
    """The process's CPU clock (every thread, those that ended included), read from outside."""
    return time.clock_gettime(((~pid) << 3) | 2)  # MAKE_PROCESS_CPUCLOCK(pid, CPUCLOCK_SCHED)


# --- server ----------------------------------------------------------------------------------------

class Server:
    def __init__(self, mp4, aac, folder, pin):
        video = ("( filesrc location=%s ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )"
                 % mp4)
        both = ("( filesrc location=%s ! qtdemux name=d d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 "
                "pt=96 config-interval=-1 d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % aac)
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
        self.proc = subprocess.Popen(prefix + ["/usr/bin/python3", SERVER, "--cgi", "/%s=%s" % (MOUNT, video),
                                               "/%s=%s" % (AUDIO_MOUNT, both)],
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

    def url(self, mount):
        return "rtsp://127.0.0.1:%d/%s" % (self.rtsp, mount)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.out.close()


# --- clients ---------------------------------------------------------------------------------------

def client_commands(kind, n, transport, server, folder, args):
    """[(argv, [output files] or a pattern, counter file)]: one process for ours and the floor, n for the others."""
    mount = AUDIO_MOUNT if kind.endswith("-audio") else MOUNT
    url = server.url(mount)
    if kind.startswith("ours"):
        tool = args.base_tool if kind == "ours-base" else args.tool
        argv = [tool, "record", "--host", "127.0.0.1", "--port", str(server.cgi), "--rtsp-port",
                str(server.rtsp), "--rtsp-path", ",".join([mount] * n), "--inputs", str(n), "--stream", "h264",
                "--transport", transport, "--no-password", "--no-status", "--log-level", "info",
                "-o", folder]
        if kind == "ours-raw":
            argv += ["--format", "raw"]
            outputs = [[os.path.join(folder, "input%d.h264" % i)] for i in range(n)]
        else:
            outputs = [os.path.join(folder, "input%d-*.mkv" % i) for i in range(n)]
        if kind == "ours-audio":
            argv.append("--audio")
        return [(argv, outputs, None)]
    if kind.startswith("floor"):
        counters = os.path.join(folder, "floor.txt")
        return [([args.floor, url, str(n)], [], counters)]
    runs = []
    for i in range(n):
        if kind.startswith("ffmpeg"):
            argv = ["ffmpeg", "-nostdin", "-nostats", "-loglevel", "error", "-rtsp_transport", transport, "-i", url,
                    "-c", "copy"]
            if kind == "ffmpeg-null":
                counters = os.path.join(folder, "progress%d.txt" % i)
                runs.append((argv[:3] + ["-progress", counters] + argv[3:] + ["-f", "null", "-"], [], counters))
                continue
            out = os.path.join(folder, "%s%d.mkv" % (kind, i))
        else:
            out = os.path.join(folder, "%s%d.h264" % (kind, i))
            argv = ["gst-launch-1.0", "-e", "-q", "rtspsrc", "location=" + url, "protocols=" + transport, "!",
                    "rtph264depay", "!", "video/x-h264,stream-format=byte-stream,alignment=au", "!", "filesink",
                    "buffer-mode=unbuffered", "location=" + out]
        runs.append((argv + ([out] if kind.startswith("ffmpeg") else []), [[out]], None))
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


def read_counters(path):
    """key=value pairs of a floor_receiver line or of the last block of ffmpeg's -progress file."""
    values = {}
    try:
        with open(path) as f:
            for token in f.read().split():
                key, _, value = token.partition("=")
                values[key] = value
    except OSError:
        pass
    return values


def run_client(kind, n, transport, server, args, source_index, work):
    folder = tempfile.mkdtemp(prefix=kind + "-", dir=work)
    runs = client_commands(kind, n, transport, server, folder, args)
    prefix = ["taskset", "-c", args.pin] if args.pin else []
    procs = []
    err = open(os.path.join(folder, "stderr.log"), "w")
    try:
        for argv, outputs, counters in runs:
            started = time.time()
            out = open(counters, "w") if counters and kind.startswith("floor") else err
            proc = subprocess.Popen(prefix + argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            procs.append((proc, started, outputs, counters))
        return measure(kind, n, transport, args, source_index, folder, procs, err)
    except BaseException:
        for proc, _, _, _ in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        raise


def measure(kind, n, transport, args, source_index, folder, procs, err):
    last_start = procs[-1][1]
    first = {}
    # Poll the files for their first growth until all have it or the run ends.
    files = [(o[0], started) for _, started, outputs, _ in procs for o in outputs
             if kind in ("ffmpeg", "ffmpeg-audio", "gst")]
    window_start = last_start + args.warmup
    at_window = None
    while time.time() < last_start + args.duration:
        if at_window is None and time.time() >= window_start:
            at_window = (time.time(), [cpu_seconds(p.pid) for p, _, _, _ in procs])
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
        wake = min(last_start + args.duration, window_start if at_window is None else float("inf"))
        time.sleep(max(0.0, min(0.01 if pending else 0.2, wake - time.time())))
    at_end = (time.time(), [cpu_seconds(p.pid) for p, _, _, _ in procs])
    kdrops = udp_drops(udp_socket_inodes([p.pid for p, _, _, _ in procs])) if transport == "udp" else 0
    rss_kb = sum(peak_rss_kb(p.pid) for p, _, _, _ in procs)
    stopped = time.time()
    for proc, _, _, _ in procs:
        proc.send_signal(signal.SIGINT)
    # The processes started one after the other: each one's CPU time counts against its own run time.
    wall = sum(stopped - started for _, started, _, _ in procs) / len(procs) * n
    cpu = 0.0
    failed = 0
    deadline = time.time() + 30
    for proc, _, _, _ in procs:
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
    window = at_end[0] - at_window[0]
    steady = sum(at_end[1]) - sum(at_window[1])
    frames = span = lost = damaged = 0
    starts, firsts = [], []
    if kind.startswith("ours"):
        firsts = first_frames_from_log(os.path.join(folder, "stderr.log"), procs[0][1], n)
    elif kind in ("ffmpeg", "ffmpeg-audio", "gst"):
        firsts = list(first.values())
    if kind.startswith("floor"):
        c = read_counters(procs[0][3])
        frames = int(c.get("video_frames", 0))
        lost = int(c.get("seq_gaps", 0))
        if float(c.get("first_frame_s", -1)) >= 0:
            firsts = [float(c["first_frame_s"])]
    elif kind == "ffmpeg-null":
        frames = sum(int(read_counters(p[3]).get("frame", 0)) for p in procs)
    else:
        for _, _, outputs, _ in procs:
            for paths in outputs:
                paths = sorted(glob.glob(paths)) if isinstance(paths, str) else paths
                s, l, d, start = match(paths, source_index)
                span, lost, damaged = span + s, lost + l, damaged + d
                if start is not None:
                    starts.append(start)
        frames = span - lost
    # Start-up: what the processes spent before the window beyond the steady rate from their first
    # frame on (from their start when that is not known).
    streaming = statistics.median(firsts) if firsts else 0.0
    startup = sum(c - (e - c) / window * max(0.0, at_window[0] - started - streaming)
                  for (_, started, _, _), c, e in zip(procs, at_window[1], at_end[1]))
    empty = frames == 0
    if empty or failed:
        log("  %s: no frames or %d processes killed; logs kept in %s" % (kind, failed, folder))
        KEPT.append(folder)
    else:
        shutil.rmtree(folder)
    return {
        "steady": steady / window / n * 100.0,
        "per_frame_us": steady / window / n / FRAME_RATE * 1e6,
        "startup_ms": startup / n * 1000.0,
        "cpu": cpu / wall * 100.0,
        "rss_mb": rss_kb / 1024.0,
        "processes": len(procs),
        "span": span,
        "lost": lost,
        "recorded": frames / n,
        "damaged": damaged,
        "kdrops": kdrops,
        "start": statistics.median(starts) if starts else float("nan"),
        "first": statistics.median(firsts) if firsts else float("nan"),
        "first_max": max(firsts) if firsts else float("nan"),
    }


# --- report ----------------------------------------------------------------------------------------

def median(rows, key):
    values = [r[key] for r in rows]
    return statistics.median(values) if values else float("nan")


def spread(values):
    return (min(values), statistics.median(values), max(values)) if values else None


def bench_case(args, n, transport, media, source_index, work):
    kinds = [k for k in args.clients if transport == "udp" or not k.startswith("floor")]
    results = {k: [] for k in kinds}
    baseline = []
    for r in range(args.rounds):
        server = Server(media[0], media[1], work, args.pin)
        try:
            order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
            for kind in order:
                res = run_client(kind, n, transport, server, args, source_index, work)
                results[kind].append(res)
                log("  round %d %-12s steady %5.3f%% %6.1f us/frame  start-up %6.1f ms  run %5.3f%%  rss %7.1f MB  "
                    "frames %d  lost %d/%d  damaged %d  kdrops %d  first %.2f s" % (
                        r + 1, kind, res["steady"], res["per_frame_us"], res["startup_ms"], res["cpu"],
                        res["rss_mb"], res["recorded"], res["lost"], res["span"], res["damaged"], res["kdrops"],
                        res["first"]))
            if "ours" in kinds and n > 1 and not args.no_baseline:
                res = run_client("ours", 1, transport, server, args, source_index, work)
                baseline.append(res)
                log("  round %d ours-1 rss %.1f MB" % (r + 1, res["rss_mb"]))
        finally:
            server.stop()
    rows = []
    for kind in kinds:
        rs = results[kind]
        if kind == "ours":
            if n > 1 and baseline:
                mem = statistics.median([(a["rss_mb"] - b["rss_mb"]) / (n - 1) for a, b in zip(rs, baseline)])
            else:
                mem = float("nan")
        elif kind.startswith("ours") or kind.startswith("floor"):
            mem = float("nan")
        else:
            mem = statistics.median([x["rss_mb"] / n for x in rs])
        lost = sum(x["lost"] for x in rs)
        span = sum(x["span"] for x in rs)
        rows.append({
            "kind": kind, "steady": median(rs, "steady"), "per_frame_us": median(rs, "per_frame_us"),
            "startup_ms": median(rs, "startup_ms"), "cpu": median(rs, "cpu"), "mem": mem, "lost": lost,
            "span": span, "recorded": median(rs, "recorded"), "lost_runs": sum(1 for x in rs if x["lost"]),
            "lost_max": max(x["lost"] * 100.0 / x["span"] if x["span"] else 0 for x in rs),
            "damaged": sum(x["damaged"] for x in rs), "kdrops": sum(x["kdrops"] for x in rs),
            "start": median(rs, "start"), "first": median(rs, "first"), "first_max": max(x["first_max"] for x in rs),
        })
    ratios = {}
    if "ours" in kinds:
        for other in kinds:
            if other != "ours":
                ratios[other] = spread([o["per_frame_us"] / x["per_frame_us"]
                                        for o, x in zip(results["ours"], results[other]) if x["per_frame_us"] > 0])
    audio = {}
    for with_audio, alone in AUDIO_PAIRS:
        if with_audio in kinds and alone in kinds:
            audio[with_audio] = spread([a["per_frame_us"] / v["per_frame_us"]
                                        for a, v in zip(results[with_audio], results[alone]) if v["per_frame_us"] > 0])
    return rows, ratios, audio


def print_case(n, transport, rows, ratios, audio, args):
    pin = " pinned to cores %s" % args.pin if args.pin else ""
    print("\n%d stream%s over %s%s, %d rounds of %g s, steady state from %g s" % (
        n, "s" if n > 1 else "", transport.upper(), pin, args.rounds, args.duration, args.warmup))
    print("| client | steady CPU/stream (% core) | us/frame | ours/it per frame (min / median / max) "
          "| start-up ms/stream | whole run CPU/stream (% core) | MB/stream | frames/stream "
          "| frames lost (runs with loss, worst) | damaged | kernel drops | skipped at start "
          "| first frame s (median, worst) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        r = ratios.get(row["kind"])
        ratio = "%.2f / %.2f / %.2f" % r if r else "-"
        mem = "-" if row["mem"] != row["mem"] else "%.2f" % row["mem"]
        if row["kind"].startswith("floor"):
            lost = "%d packets" % row["lost"]
        elif row["kind"] == "ffmpeg-null":
            lost = "-"
        else:
            lost = "%d of %d (%d/%d, %.1f%%)" % (row["lost"], row["span"], row["lost_runs"], args.rounds,
                                                row["lost_max"])
        print("| %s | %.3f | %.1f | %s | %.1f | %.3f | %s | %.0f | %s | %d | %d | %g | %.2f, %.2f |" % (
            row["kind"], row["steady"], row["per_frame_us"], ratio, row["startup_ms"], row["cpu"], mem,
            row["recorded"], lost, row["damaged"], row["kdrops"], row["start"], row["first"], row["first_max"]))
    for kind, r in audio.items():
        print("\n%s / %s per frame (min / median / max): %.2f / %.2f / %.2f" % ((kind, dict(AUDIO_PAIRS)[kind]) + r))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--streams", default="1,64", help="comma-separated stream counts (default 1,64)")
    ap.add_argument("--transport", default="udp,tcp", help="udp, tcp or both (default udp,tcp)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--duration", type=float, default=60.0, help="seconds of streaming per client (60)")
    ap.add_argument("--warmup", type=float, default=20.0,
                    help="seconds after the last process's start before the steady state is measured (20)")
    ap.add_argument("--pin", default="", help="run the clients under taskset -c LIST, such as 0,1")
    ap.add_argument("--clients", default="ours,ours-raw,ffmpeg,ffmpeg-null,gst,floor",
                    help="any of " + ",".join(KINDS))
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "tools", "tessarine", "tessarine"))
    ap.add_argument("--base-tool", default="", help="the tool of the ours-base client (an earlier tree)")
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                    os.path.expanduser("~/.cache"), "tessarine-bench"))
    ap.add_argument("--no-baseline", action="store_true",
                    help="no one-stream run of ours per round (no memory per added stream)")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    args.clients = args.clients.split(",")
    unknown = [k for k in args.clients if k not in KINDS]
    if unknown:
        sys.exit("unknown clients: %s" % ",".join(unknown))
    if any(k.startswith("ours") for k in args.clients) and not os.access(args.tool, os.X_OK):
        sys.exit("no host tool at %s (build first, or give --tool)" % args.tool)
    if "ours-base" in args.clients and not os.access(args.base_tool, os.X_OK):
        sys.exit("ours-base needs --base-tool PATH")
    if args.duration + 5 > SOURCE_SECONDS:
        sys.exit("--duration must stay below %d s (the source's length)" % (SOURCE_SECONDS - 5))
    if not 0 < args.warmup < args.duration - 1:
        sys.exit("--warmup must leave a window before the end of --duration")
    mp4, aac, annexb = make_source(args.cache)
    with open(annexb, "rb") as f:
        source = access_unit_hashes(f.read())
    source_index = {h: i for i, h in enumerate(source)}
    if len(source_index) != len(source):
        sys.exit("the source has repeated frames; frames cannot be matched")
    print("source %s: %d frames; load average before: %s; %d cores" % (
        os.path.basename(mp4), len(source), " ".join(open("/proc/loadavg").read().split()[:3]), os.cpu_count()))
    work = tempfile.mkdtemp(prefix="tessarine-bench-")
    try:
        args.floor = build_floor(work)
        for transport in args.transport.split(","):
            for n in (int(x) for x in args.streams.split(",")):
                log("%d streams over %s" % (n, transport))
                rows, ratios, audio = bench_case(args, n, transport, (mp4, aac), source_index, work)
                print_case(n, transport, rows, ratios, audio, args)
    finally:
        if not KEPT:
            shutil.rmtree(work)
        else:
            log("kept %s" % work)
    print("load average after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
