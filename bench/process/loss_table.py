#!/usr/bin/python3
"""Frames delivered under packet loss and reordering: the host tool beside ffmpeg and GStreamer.

Starts camsim, and for each condition (camsim's `drop SHARE` / `reorder SHARE`) and transport (RTP over
UDP, interleaved in the RTSP connection) records the H.264 stream live.sdp with three clients, started one after
another and running side by side on the same camera:

  tessarine  build/tools/tessarine/tessarine record --format raw (the driver; --tool picks another build)
  ffmpeg     ffmpeg -rtsp_transport udp|tcp -i URL -map 0:v -c copy -f h264
  gstreamer  gst-launch-1.0 -e rtspsrc protocols=udp|tcp ! rtph264depay ! h264parse ! filesink

Each client is stopped with SIGINT a fixed time after the camera acted on its PLAY (polled from camsim's
RTSP request log), so the frames the camera sent it are that time times the frame rate. The output files
are Annex B streams; counted per file:

  delivered   access units (pictures) in the file
  decodable   access units whose reference chain back to their key frame is whole: an IDR picture, or a
              picture whose frame_num follows the last reference picture of an unbroken chain, where no
              picture of the chain starts without its first slice or made ffmpeg's decoder report an
              error (damage inside a slice, such as a lost middle fragment that a client glued over).

Run on demand (takes about 25 s per condition and transport, all clients at once):
  /usr/bin/python3 bench/process/loss_table.py [--tool PATH] [--seconds 20] [--keep DIR]
"""

import argparse
import bisect
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from annexb import nal_units

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLIENTS = ("tessarine", "ffmpeg", "gstreamer")
CONDITIONS = ("none", "drop 0.001", "drop 0.01", "drop 0.05", "reorder 0.01", "reorder 0.05")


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


PARAMETER_SET_NOTE = re.compile(r"sps_id \d+ out of range|Error decoding the extradata")


def damaged_offsets(path):
    """Byte positions of the pictures that ffmpeg's H.264 decoder reported errors for."""
    proc = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-threads", "1", "-i", path, "-vf", "showinfo",
                           "-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          errors="replace")
    damaged = []
    error = False
    for line in proc.stderr.splitlines():
        # A picture set that names an unknown sequence set is left out by the decoder and harms no
        # picture by itself: a slice that needs it reports its own error.
        if line.startswith("[h264 @") and not PARAMETER_SET_NOTE.search(line):
            error = True
        elif "Parsed_showinfo" in line and " pos:" in line:
            if error:
                damaged.append(int(line.split(" pos:")[1].split()[0]))
            error = False
    return damaged


def count_access_units(path):
    """Returns (delivered, decodable) pictures of an Annex B H.264 file."""
    with open(path, "rb") as f:
        units = pictures(f.read())
    starts = [u["start"] for u in units]
    for pos in damaged_offsets(path):
        i = bisect.bisect_right(starts, pos) - 1
        if i >= 0:
            units[i]["damaged"] = True
    decodable = 0
    chain = False
    prev_ref = None
    for u in units:
        fine = u["frame_num"] is not None and u["first_mb"] == 0 and not u.get("damaged")
        if u["idr"]:
            chain = fine
        elif chain and fine and prev_ref is not None:
            n = u["frame_num"]
            chain = n == (prev_ref + 1) % u["max_frame_num"] or (u["ref"] == 0 and n == prev_ref)
        else:
            chain = False
        if chain:
            decodable += 1
            if u["ref"]:
                prev_ref = u["frame_num"]
    return len(units), decodable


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


def run_condition(cam, condition, transport, args, work):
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
        path = os.path.join(out, "input0.h264")
        delivered, decodable = count_access_units(path) if os.path.exists(path) else (0, 0)
        sent = (stopped - started) * fps
        results[client] = (delivered, decodable, sent)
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
    try:
        for transport in args.transports.split(","):
            for condition in args.conditions.split(","):
                results = run_condition(cam, condition, transport, args, work)
                rows.append((condition, transport, results))
                cells = "  ".join("%s %s/%s of %.0f" % (c, results[c][0], results[c][1], results[c][2])
                                  for c in args.clients)
                print("# %-12s %-3s %s" % (condition, transport, cells), file=sys.stderr, flush=True)
    finally:
        cam.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    head = "| Condition | Transport | " + " | ".join(
        "%s delivered / decodable %%" % c for c in args.clients) + " |"
    print(head)
    print("|" + "---|" * (2 + len(args.clients)))
    for condition, transport, results in rows:
        cells = []
        for c in args.clients:
            delivered, decodable, sent = results[c]
            cells.append("%s / %s" % (percent(delivered, sent), percent(decodable, sent)))
        print("| %s | %s | %s |" % (condition, transport, " | ".join(cells)))
    print()
    print("Tool: %s; %.0f s per client; frames sent = time from the camera's PLAY to SIGINT x frame rate."
          % (args.tool, args.seconds))


if __name__ == "__main__":
    main()
