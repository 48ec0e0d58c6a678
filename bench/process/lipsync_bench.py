#!/usr/bin/python3
"""Lip sync of a recording beside ffmpeg's: the offset between each flash and its beep.

usage: lipsync_bench.py [--duration 36] [--transport udp,tcp] [--stalls 12:150,24:300] [--tool PATH]
                        [--cache DIR] [--keep DIR]

Source: a clip with a white frame and a 50 ms 1 kHz beep at every whole second (ffmpeg lavfi, H.264
640x480 at 25 fps and AAC 48 kHz mono in MP4), made once into the cache folder and served by
GStreamer's RTSP server (tests/interop/gst_rtsp_serve.py --shared --cgi) on 127.0.0.1: one shared
pipeline, as a camera's encoders are, so that every session sees one time line. ffmpeg joins first
(`-rtsp_transport T -c copy`, Matroska); two seconds later the tool records the same server
(`record --audio`, its default Matroska output) for --duration seconds. At each --stalls entry
(seconds after the tool started : milliseconds) the server process is stopped with SIGSTOP and
continued with SIGCONT: the packets of that time come late and in a burst, as on a congested link.

Each file is decoded with ffmpeg: a flash is a frame whose mean luma (signalstats YAVG) is above 128
after one below it, at its time in the file; a beep's onset is the first millisecond whose energy passes
a quarter of the loudest, after at least half a second of quiet (the audio decoded with
aresample=async=1 so that the samples sit at their times in the file). Offset = onset - flash, paired
within half a second; positive: the sound comes late.

Figures per transport: ffmpeg's median, ours median, our worst distance from ffmpeg's median, how many of
our offsets are more than 40 ms from it, and whether `ffmpeg -v error -i FILE -f null -` printed anything
for our file. The goal: every offset of ours within 40 ms of ffmpeg's median, our median within 15 ms of it.
"""
import argparse
import glob
import os
import re
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVER = os.path.join(ROOT, "tests", "interop", "gst_rtsp_serve.py")
MOUNT = "clip"


def make_clip(path, seconds):
    if os.path.exists(path):
        return
    video = ("color=c=black:s=640x480:r=25,"
             "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n\\,25)\\,1)'")
    audio = "sine=f=1000:r=48000,volume=volume=0:enable='gte(mod(t\\,1)\\,0.05)'"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi",
                    "-i", audio, "-t", str(seconds), "-c:v", "libx264", "-profile:v", "baseline",
                    "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0", "-c:a", "aac", "-b:a", "64k", "-ac", "1",
                    path + ".tmp.mp4"], check=True)
    os.rename(path + ".tmp.mp4", path)


def start_server(clip):
    launch = ("filesrc location=%s ! qtdemux name=d "
              "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 "
              "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97" % clip)
    proc = subprocess.Popen(["/usr/bin/python3", SERVER, "--shared", "--cgi", "%s=( %s )" % (MOUNT, launch)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    rtsp = cgi = None
    deadline = time.time() + 20
    while time.time() < deadline and not (rtsp and cgi):
        line = proc.stdout.readline()
        if not line:
            break
        m = re.match(r"serving rtsp://[\d.]+:(\d+)", line)
        if m:
            rtsp = int(m.group(1))
        m = re.match(r"cgi http://[\d.]+:(\d+)", line)
        if m:
            cgi = int(m.group(1))
    if not (rtsp and cgi):
        proc.kill()
        sys.exit("the GStreamer RTSP server did not start")
    # The server prints a line per request: keep reading so that it never blocks on a full pipe.
    import threading
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    return proc, rtsp, cgi


def flashes(path):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                          "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"],
                         capture_output=True, text=True).stdout
    times, lumas, t = [], [], None
    for line in out.splitlines():
        m = re.search(r"pts_time:([-\d.]+)", line)
        if m:
            t = float(m.group(1))
        m = re.search(r"YAVG=([\d.]+)", line)
        if m and t is not None:
            times.append(t)
            lumas.append(float(m.group(1)))
    return [times[i] for i in range(1, len(times)) if lumas[i] > 128 and lumas[i - 1] <= 128]


def onsets(path):
    rate = 48000
    # Sample n at n / rate from the file's start (ffmpeg takes the same start off both tracks), each
    # where its time puts it.
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-af",
                          "aresample=%d:async=1:min_hard_comp=0.001:first_pts=0" % rate, "-ac", "1", "-f",
                          "s16le", "-"], capture_output=True).stdout
    n = len(pcm) // 2
    samples = struct.unpack("<%dh" % n, pcm[:2 * n])
    window = rate // 1000
    energy = [sum(abs(x) for x in samples[i:i + window]) for i in range(0, n - window + 1, window)]
    if not energy:
        return []
    threshold = max(energy) / 4
    result, quiet = [], 0
    for ms, e in enumerate(energy):
        if e > threshold:
            if quiet >= 500:
                result.append(ms / 1000.0)
            quiet = 0
        else:
            quiet += 1
    return result


def offsets(path):
    fl, on = flashes(path), onsets(path)
    result = []
    for f in fl:
        near = [o for o in on if abs(o - f) < 0.5]
        if near:
            result.append(min(near, key=lambda o: abs(o - f)) - f)
    return result


def decode_errors(path):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                          capture_output=True, text=True).stderr.strip()


def run(transport, args, clip, work):
    server, rtsp, cgi = start_server(clip)
    url = "rtsp://127.0.0.1:%d/%s" % (rtsp, MOUNT)
    ffmpeg_file = os.path.join(work, "ffmpeg-%s.mkv" % transport)
    ours_dir = os.path.join(work, "ours-%s" % transport)
    os.makedirs(ours_dir, exist_ok=True)
    try:
        ff = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-y", "-rtsp_transport", transport, "-i", url,
                               "-c", "copy", "-t", str(args.duration + 6), ffmpeg_file],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(2)
        ours = subprocess.Popen([args.tool, "record", "--host", "127.0.0.1", "--port", str(cgi), "--rtsp-port",
                                 str(rtsp), "--rtsp-path", MOUNT, "--stream", "h264", "--transport", transport,
                                 "--audio", "-t", str(args.duration), "-o", ours_dir, "--no-status", "-q"],
                                env=dict(os.environ, TESSARINE_PASSWORD="camsim"),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        started = time.time()
        for at, ms in args.stalls:
            time.sleep(max(0.0, started + at - time.time()))
            server.send_signal(signal.SIGSTOP)
            time.sleep(ms / 1000.0)
            server.send_signal(signal.SIGCONT)
        summary, _ = ours.communicate(timeout=args.duration + 120)
        ff.send_signal(signal.SIGINT)
        ff.wait(timeout=30)
    finally:
        server.send_signal(signal.SIGCONT)
        server.terminate()
        server.wait(timeout=10)
    files = sorted(glob.glob(os.path.join(ours_dir, "*.mkv")))
    if ours.returncode != 0 or not files:
        print(summary)
        sys.exit("the tool did not record (exit %d)" % ours.returncode)
    length = re.search(r"Recorded ([\d.]+) s", summary)
    theirs = offsets(ffmpeg_file)
    mine = [o for f in files for o in offsets(f)]
    errors = " ".join(decode_errors(f) for f in files).strip()
    return theirs, mine, errors, len(files), length.group(1) if length else "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--duration", type=int, default=36)
    ap.add_argument("--transport", default="udp,tcp")
    ap.add_argument("--stalls", default="12:150,24:300")
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "tools", "tessarine", "tessarine"))
    ap.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "tessarine-lipsync"))
    ap.add_argument("--keep", default="", help="keep the recordings in this folder")
    args = ap.parse_args()
    args.stalls = [(float(s.split(":")[0]), float(s.split(":")[1])) for s in args.stalls.split(",") if s]
    os.makedirs(args.cache, exist_ok=True)
    clip = os.path.join(args.cache, "flash-beep-%d.mp4" % (args.duration + 30))
    make_clip(clip, args.duration + 30)
    work = args.keep or tempfile.mkdtemp(prefix="lipsync-")
    os.makedirs(work, exist_ok=True)
    ms = lambda v: "%+.0f ms" % (v * 1000)
    print("%-9s %7s %10s %10s %10s %12s %7s %6s %7s %s" % ("transport", "pairs", "ffmpeg med", "ours med",
                                                            "ours-ff", "worst |dev|", ">40 ms", "files",
                                                            "length", "ffmpeg -v error on ours"))
    ok = True
    for transport in args.transport.split(","):
        theirs, mine, errors, nfiles, length = run(transport, args, clip, work)
        if not theirs or not mine:
            print("%-9s no pairs found (ffmpeg %d, ours %d)" % (transport, len(theirs), len(mine)))
            ok = False
            continue
        base = statistics.median(theirs)
        worst = max(abs(o - base) for o in mine)
        beyond = sum(1 for o in mine if abs(o - base) > 0.040)
        med = statistics.median(mine)
        good = worst <= 0.040 and abs(med - base) <= 0.015 and not errors
        ok = ok and good
        print("%-9s %3d/%-3d %10s %10s %10s %12s %7d %6d %7s %s" % (
            transport, len(mine), len(theirs), ms(base), ms(med), ms(med - base), "%.0f ms" % (worst * 1000),
            beyond, nfiles, length + " s", errors[:200] or "-"))
        print("          ours: " + " ".join("%+.0f" % (o * 1000) for o in mine))
    print("recordings in " + work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
