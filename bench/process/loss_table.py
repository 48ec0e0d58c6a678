#!/usr/bin/python3
"""Pictures recorded under packet loss and reordering: the host tool beside ffmpeg and GStreamer.

Starts camsim, and for each condition (camsim's `drop SHARE [nal=TYPE]` / `reorder SHARE`) and transport (RTP over
UDP, interleaved in the RTSP connection) records the H.264 stream live.sdp with three clients, started one after
another and running side by side on the same camera:

  tessarine  build/tools/tessarine/tessarine record --format raw (the driver; --tool picks another build)
  ffmpeg     ffmpeg -rtsp_transport udp|tcp -i URL -map 0:v -c copy -f h264
  gstreamer  gst-launch-1.0 -e rtspsrc protocols=udp|tcp ! rtph264depay ! h264parse ! filesink

Each client is stopped with SIGINT a fixed time after the camera acted on its PLAY (polled from camsim's
RTSP request log), so the frames the camera sent it are that time times the frame rate. The output files
are Annex B streams; counted per file:

  recorded    access units (pictures) in the file
  correct     pictures that ffmpeg's decoder gives back within 45 dB (luma PSNR) of the camera's source
              picture: camsim's test pattern is a function of the frame number, so the source pictures are
              made again with GStreamer's videotestsrc and each decoded picture is matched to the best one
              ahead of the last correct one (clean pictures measure 65-72 dB; one decoded from a damaged
              or missing reference 21-44 dB)
  wrong       recorded pictures that are not correct

The condition "drop 0.05 nal=9" loses only access unit delimiters, packets that carry no picture data.
Needs python3-numpy.

Run on demand (takes about 25 s per condition and transport, all clients at once):
  /usr/bin/python3 bench/process/loss_table.py [--tool PATH] [--seconds 20] [--keep DIR]
"""

import argparse
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import numpy

from annexb import nal_units

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLIENTS = ("tessarine", "ffmpeg", "gstreamer")
CONDITIONS = ("none", "drop 0.001", "drop 0.01", "drop 0.05", "drop 0.05 nal=9", "reorder 0.01", "reorder 0.05")


# --- H.264 access unit count ---------------------------------------------------------------------------


class Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
            if zeros > 31:
                raise ValueError("bad exp-Golomb code")
        return (1 << zeros) - 1 + self.u(zeros)


def rbsp(nal):
    return re.sub(b"\x00\x00\x03", b"\x00\x00", nal)


def sps_log2_max_frame_num(nal):
    b = Bits(rbsp(nal[1:]))
    profile = b.u(8)
    b.u(16)  # constraint flags, level
    b.ue()  # seq_parameter_set_id
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        if b.ue() == 3:  # chroma_format_idc
            b.u(1)
        b.ue()
        b.ue()
        b.u(1)
        if b.u(1):  # seq_scaling_matrix_present_flag: x264's baseline never sets it
            raise ValueError("scaling matrices not handled")
    return b.ue() + 4


def pictures(data):
    """The access units of an Annex B H.264 stream as dicts: start (offset of the first NAL unit of
    the unit, parameter sets included), idr, ref, frame_num and first_mb (None when not readable)."""
    log2_max = None
    units = []
    prefix = None  # offset of the first non-slice NAL unit since the last slice
    last = None  # (idr, frame_num) of the previous slice
    for offset, nal in nal_units(data):
        kind = nal[0] & 0x1F
        if kind not in (1, 5):
            if prefix is None:
                prefix = offset
            if kind == 7:
                try:
                    log2_max = sps_log2_max_frame_num(nal)
                except (ValueError, IndexError):
                    pass
            continue
        start = offset if prefix is None else prefix
        prefix = None
        unit = {"start": start, "idr": kind == 5, "ref": (nal[0] >> 5) & 3, "frame_num": None,
                "first_mb": None}
        if log2_max is not None:
            b = Bits(rbsp(nal[1:1 + 16]))
            try:
                unit["first_mb"] = b.ue()
                b.ue()  # slice_type
                b.ue()  # pic_parameter_set_id
                unit["frame_num"] = b.u(log2_max)
                unit["max_frame_num"] = 1 << log2_max
            except (ValueError, IndexError):
                pass
        key = (unit["idr"], unit["frame_num"])
        if unit["first_mb"] not in (None, 0) and last == key:
            continue  # another slice of the same picture
        last = key
        units.append(unit)
    return units


# --- picture check --------------------------------------------------------------------------------------

CORRECT_DB = 45.0  # decoded beside its source picture; clean ones measure 65-72 dB, damaged ones 21-44
SUBSAMPLE = 4  # the grid on which a decoded picture's source picture is looked for


def probe_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "csv=p=0", path], capture_output=True, text=True)
    try:
        w, h = (int(v) for v in out.stdout.strip().split(",")[:2])
        return w, h
    except ValueError:
        return None


def luma_frames(command, width, height, frame_bytes):
    """The luma planes of the raw frames a command writes to its standard output, as an array."""
    raw = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    count = len(raw) // frame_bytes
    frames = numpy.frombuffer(raw[:count * frame_bytes], dtype=numpy.uint8).reshape(count, frame_bytes)
    return frames[:, :width * height].reshape(count, height, width)


class SourcePictures:
    """camsim's test picture of stream 0 (videotestsrc pattern=ball, I420), frame by frame from the
    start: the pattern is a function of the frame number, and every client gets its own media, so
    the pictures a client receives are these in order, less the ones it lost."""

    def __init__(self, width, height, fps, count):
        self.frames = luma_frames(["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "num-buffers=%d" % count,
                                   "!", "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1"
                                   % (width, height, fps), "!", "fdsink", "fd=1"],
                                  width, height, width * height * 3 // 2)
        self.grid = self.frames[:, ::SUBSAMPLE, ::SUBSAMPLE].reshape(len(self.frames), -1).astype(numpy.int32)


def psnr(a, b):
    mse = numpy.mean((a.astype(numpy.int32) - b.astype(numpy.int32)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def check_pictures(path, fps, seconds, sources):
    """Decodes every picture of a recording (ffmpeg, one output picture per decoded picture) and
    finds the source picture it shows: the best match ahead of the last correct one. Returns the
    decoded pictures and those within CORRECT_DB of their source."""
    size = probe_size(path)
    if not size:
        return 0, 0
    key = size
    if key not in sources:
        sources[key] = SourcePictures(size[0], size[1], fps, int((seconds + 20) * fps))
    source = sources[key]
    decoded = luma_frames(["ffmpeg", "-v", "quiet", "-nostdin", "-threads", "1", "-i", path, "-fps_mode",
                           "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"], size[0], size[1],
                          size[0] * size[1] * 3 // 2)
    correct = 0
    ahead = 0  # the source picture after the last correct one
    window = 10 * fps
    for picture in decoded:
        grid = picture[::SUBSAMPLE, ::SUBSAMPLE].reshape(-1).astype(numpy.int32)
        candidates = source.grid[ahead:ahead + window]
        if not len(candidates):
            break
        errors = ((candidates - grid) ** 2).sum(axis=1)
        best = None
        for i in numpy.argsort(errors)[:3]:
            db = psnr(picture, source.frames[ahead + i])
            if best is None or db > best[0]:
                best = (db, ahead + int(i))
        if best[0] >= CORRECT_DB:
            correct += 1
            ahead = best[1] + 1
    return len(decoded), correct


# --- camsim -------------------------------------------------------------------------------------------


class Camsim:
    def __init__(self, binary):
        self.proc = subprocess.Popen([binary, "--profile", "camera", "--control-port", "0", "--no-stdin"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
        if "rtsp" not in fields:
            raise RuntimeError("camsim did not start: " + line)
        self.http = int(fields["http"].rsplit(":", 1)[1])
        self.rtsp = int(fields["rtsp"].rsplit(":", 1)[1])
        self.control = socket.create_connection(("127.0.0.1", int(fields["control"].rsplit(":", 1)[1])))
        self.replies = self.control.makefile("r")

    def command(self, text):
        self.control.sendall((text + "\n").encode())
        reply = self.replies.readline().strip()
        if not reply.startswith("OK"):
            raise RuntimeError("camsim: %s -> %s" % (text, reply))
        return reply

    def plays(self):
        return self.command("rtsp-requests").count("[200 PLAY ")

    def close(self):
        try:
            self.command("quit")
        except (OSError, RuntimeError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# --- clients ------------------------------------------------------------------------------------------


def client_command(client, transport, cam, tool, out):
    url = "rtsp://root:camsim@127.0.0.1:%d/live.sdp" % cam.rtsp  # camsim asks for its RTSP login
    if client == "tessarine":
        return [tool, "record", "--host", "127.0.0.1", "--port", str(cam.http), "--rtsp-port", str(cam.rtsp),
                "--transport", transport, "--format", "raw", "--overwrite", "--log-level", "error", "-o", out]
    if client == "ffmpeg":
        return ["ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", transport, "-i", url, "-map",
                "0:v:0", "-c", "copy", "-f", "h264", "-y", os.path.join(out, "input0.h264")]
    return ["gst-launch-1.0", "-q", "-e", "rtspsrc", "location=" + url, "protocols=" + transport, "!",
            "application/x-rtp,media=video", "!", "rtph264depay", "!", "h264parse", "!",
            "video/x-h264,stream-format=byte-stream,alignment=au", "!", "filesink",
            "location=" + os.path.join(out, "input0.h264")]


def run_condition(cam, condition, transport, args, work, sources):
    cam.command("drop 0")
    cam.command("reorder 0")
    if condition != "none":
        cam.command(condition)
    cam.command("rtsp-requests clear")
    env = dict(os.environ, TESSARINE_PASSWORD="camsim")
    env.pop("TESSARINE_LIBRARY", None)  # the tool then loads the driver library of its own build
    runs = []
    for client in args.clients:
        out = os.path.join(work, "%s-%s-%s" % (condition.replace(" ", "-"), transport, client))
        os.makedirs(out, exist_ok=True)
        log = open(os.path.join(out, "log.txt"), "w")
        before = cam.plays()
        proc = subprocess.Popen(client_command(client, transport, cam, args.tool, out), env=env,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        deadline = time.monotonic() + 20
        while cam.plays() == before and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        started = time.monotonic()
        if cam.plays() == before:
            proc.kill()
            proc.wait()
            raise RuntimeError("%s (%s, %s) did not start playing; see %s" % (client, condition, transport, out))
        runs.append((client, proc, started, out, log))
    fps = int(cam.command("get videoin_c0_s0_h264_maxframe").split()[1])
    results = {}
    stops = []
    for client, proc, started, out, log in runs:
        time.sleep(max(0.0, started + args.seconds - time.monotonic()))
        stopped = time.monotonic()
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        stops.append((client, out, (stopped - started) * fps))
    for client, out, sent in stops:
        path = os.path.join(out, "input0.h264")
        recorded = correct = 0
        if os.path.exists(path):
            with open(path, "rb") as f:
                recorded = len(pictures(f.read()))
            _, correct = check_pictures(path, fps, args.seconds, sources)
        results[client] = (recorded, correct, recorded - correct, sent)
    return results


# --- table --------------------------------------------------------------------------------------------


def percent(n, sent):
    return "%.1f" % (100.0 * n / sent) if sent else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/tools/tessarine/tessarine"),
                        help="the host tool binary (default: this checkout's build)")
    parser.add_argument("--camsim", default=os.path.join(ROOT, "build/tools/camsim/camsim"))
    parser.add_argument("--seconds", type=float, default=20.0, help="recording time per client (default 20)")
    parser.add_argument("--transports", default="udp,tcp")
    parser.add_argument("--conditions", default=",".join(CONDITIONS),
                        help="comma-separated: none, 'drop SHARE', 'reorder SHARE'")
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--keep", help="keep the recordings and logs in this folder")
    args = parser.parse_args()
    args.clients = [c for c in args.clients.split(",") if c]
    if any(c not in CLIENTS for c in args.clients):
        parser.error("clients are " + ", ".join(CLIENTS))
    for c in args.clients:
        if c != "tessarine" and not shutil.which("ffmpeg" if c == "ffmpeg" else "gst-launch-1.0"):
            parser.error(c + " is not installed (scripts/install-deps.sh)")

    work = args.keep or tempfile.mkdtemp(prefix="loss-table-")
    os.makedirs(work, exist_ok=True)
    cam = Camsim(args.camsim)
    rows = []
    sources = {}  # picture size: SourcePictures
    try:
        for transport in args.transports.split(","):
            for condition in args.conditions.split(","):
                results = run_condition(cam, condition, transport, args, work, sources)
                rows.append((condition, transport, results))
                cells = "  ".join("%s %s/%s/%s of %.0f" % ((c,) + results[c]) for c in args.clients)
                print("# %-12s %-3s %s" % (condition, transport, cells), file=sys.stderr, flush=True)
    finally:
        cam.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    head = "| Condition | Transport | " + " | ".join(
        "%s recorded / correct / wrong" % c for c in args.clients) + " |"
    print(head)
    print("|" + "---|" * (2 + len(args.clients)))
    for condition, transport, results in rows:
        cells = ["%d / %d / %d (%s %% correct)" % (r[0], r[1], r[2], percent(r[1], r[3]))
                 for r in (results[c] for c in args.clients)]
        print("| %s | %s | %s |" % (condition, transport, " | ".join(cells)))
    print()
    print("Tool: %s; %.0f s per client; %% of the frames sent = time from the camera's PLAY to SIGINT x "
          "frame rate." % (args.tool, args.seconds))


if __name__ == "__main__":
    main()
