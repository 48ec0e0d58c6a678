#!/usr/bin/python3
"""RTSP server on GStreamer's gst-rtsp-server for the interop tests.

usage: gst_rtsp_serve.py [--address 127.0.0.1] [--port 0] [--auth none|basic|digest] [--user u --password p]
                         [--realm TEXT] [--mcast] [--cgi] [--shared] MOUNT=LAUNCH [MOUNT=LAUNCH ...]
LAUNCH is a gst-launch description whose payloaders are named pay0, pay1, ...
Prints "serving rtsp://ADDRESS:PORT" once it listens (port 0 picks a free one), then one line per event
the tests look for:
  ssrc <mount> <stream> <ssrc>      the SSRC a stream sends with (after the media is prepared)
  rtcp-from <ssrc>                  an RTCP packet from a receiver reached the stream's session
  request <METHOD>                  an RTSP request was handled (DESCRIBE, SETUP, PLAY, TEARDOWN, OPTIONS)
  wrong-realm <Authorization>       (--realm) a Digest answer did not carry the realm back as given
--mcast also offers RTP/AVP multicast: use it only inside a network namespace made for the test.
--cgi also answers HTTP on the same address like a camera's CGI, for tests whose device must be one
address: "getparam.cgi?videoin_c0_options" gets "videoin_c0_options='framerate'", a getparam.cgi that asks
for "network" gets "network_rtsp_port='PORT'" (this server's port), anything else "OK".
It prints "cgi http://ADDRESS:PORT" once it listens, and "cgi-request <target>" per request.
"""
import argparse
import http.server
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--address", default="127.0.0.1")
ap.add_argument("--port", default="0")
ap.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
ap.add_argument("--user", default="admin")
ap.add_argument("--password", default="secret")
ap.add_argument("--realm", default="", help="the realm of the challenge (commas and quotes allowed)")
ap.add_argument("--mcast", action="store_true")
ap.add_argument("--cgi", action="store_true")
ap.add_argument("--shared", action="store_true",
                help="one pipeline for every client, as a camera's encoders (start one client before the rest)")
ap.add_argument("mounts", nargs="+", metavar="MOUNT=LAUNCH")
a = ap.parse_args()


def say(text):
    print(text, flush=True)


Gst.init(None)
server = GstRtspServer.RTSPServer()
server.set_address(a.address)
server.set_service(a.port)



def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class RealmAuth(GstRtspServer.RTSPAuth):
    """With --realm a Digest answer counts only when it carries the realm back as an RFC 7616
    quoted-string (GStreamer itself takes whatever realm the answer names)."""

    def do_authenticate(self, ctx):
        res, value = ctx.request.get_header(GstRtsp.RTSPHeaderField.AUTHORIZATION, 0)
        if res == GstRtsp.RTSPResult.OK and value and value.startswith("Digest "):
            if "realm=" + quoted(a.realm) not in value:
                say("wrong-realm " + value)
                return False
        return GstRtspServer.RTSPAuth.do_authenticate(self, ctx)


if a.auth != "none":
    auth = RealmAuth() if a.realm else GstRtspServer.RTSPAuth()
    if a.realm:
        auth.set_realm(a.realm)
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "user")
    if a.auth == "basic":
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(a.user, a.password), token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    else:
        auth.add_digest(a.user, a.password, token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    server.set_auth(auth)


def on_prepared(media, path):
    for i in range(media.n_streams()):
        stream = media.get_stream(i)
        ssrc = stream.get_ssrc()
        if isinstance(ssrc, tuple):
            ssrc = ssrc[-1]
        say("ssrc %s %d %d" % (path, i, ssrc))
        session = stream.get_rtpsession()
        if session is not None:
            session.connect("on-ssrc-active", lambda s, src: say("rtcp-from %d" % src.get_property("ssrc")))


def on_configure(factory, media, path):
    media.connect("prepared", on_prepared, path)


protocols = GstRtsp.RTSPLowerTrans.UDP | GstRtsp.RTSPLowerTrans.TCP
if a.mcast:
    protocols |= GstRtsp.RTSPLowerTrans.UDP_MCAST
mounts = server.get_mount_points()
for spec in a.mounts:
    path, launch = spec.split("=", 1)
    path = path if path.startswith("/") else "/" + path
    f = GstRtspServer.RTSPMediaFactory()
    f.set_launch(launch)
    f.set_shared(a.shared)  # GStreamer 1.22 can abort on concurrent PLAYs of shared media
    f.set_protocols(protocols)
    f.connect("media-configure", on_configure, path)
    if a.mcast:
        pool = GstRtspServer.RTSPAddressPool()
        # One group and port pair, so that a test knows where the first client's stream goes.
        pool.add_range("239.255.12.1", "239.255.12.1", 15000, 15001, 1)  # ttl 1
        f.set_address_pool(pool)
    if a.auth != "none":
        f.add_role_from_structure(Gst.Structure.from_string(
            "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true")[0])
    mounts.add_factory(path, f)


def escape_challenge(client, session, message):
    # GStreamer writes the realm into its challenge without escapes.
    field = GstRtsp.RTSPHeaderField.WWW_AUTHENTICATE
    res, value = message.get_header(field, 0)
    if res == GstRtsp.RTSPResult.OK and value:
        message.remove_header(field, -1)
        message.add_header(field, value.replace('realm="%s"' % a.realm, "realm=" + quoted(a.realm)))


def on_client(srv, client):
    for method in ("describe", "setup", "play", "teardown", "options"):
        client.connect(method + "-request", lambda c, ctx, m=method.upper(): say("request " + m))
    if a.realm:
        client.connect("send-message", escape_challenge)


server.connect("client-connected", on_client)

if server.attach(None) == 0:
    sys.exit("cannot bind %s:%s" % (a.address, a.port))
say("serving rtsp://%s:%d" % (a.address, server.get_bound_port()))


class CameraCgi(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        say("cgi-request " + self.path)
        options = "getparam.cgi?videoin_c0_options" in self.path
        network = "getparam.cgi" in self.path and "network" in self.path
        body = (b"videoin_c0_options='framerate'\r\n" if options else
                ("network_rtsp_port='%d'\r\n" % server.get_bound_port()).encode() if network else b"OK\r\n")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class CgiServer(http.server.ThreadingHTTPServer):
    # socketserver's backlog of 5 drops the connections of a host that opens dozens of channels at once,
    # and each dropped one waits for TCP's retry (1 s, then 3 s, 7 s).
    request_queue_size = 256


if a.cgi:
    cgi = CgiServer((a.address, 0), CameraCgi)
    threading.Thread(target=cgi.serve_forever, daemon=True).start()
    say("cgi http://%s:%d" % (a.address, cgi.server_address[1]))
GLib.MainLoop().run()
