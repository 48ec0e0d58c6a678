#!/usr/bin/python3
"""A camera whose CGI replies never end: every GET gets 200 and an endless text body, except the
model name query that the host tool sends first (answered "PZ8121"), so that the driver's own
requests are the ones that meet the endless bodies.

usage: endless-cgi-reply.py [--short] [PORT]   (0 or none: a free port)
--short answers every request with a short reply instead: the same host process without the fault.
Prints "listening http://127.0.0.1:PORT" once it listens. Binds 127.0.0.1 only. Used to check that
the host process stays small while a device does this:

    scripts/endless-cgi-reply.py &    # prints the port
    TESSARINE_PASSWORD=x /usr/bin/time -f %M build/tools/tessarine/tessarine record --host 127.0.0.1 \
        --port PORT --rtsp-port 1 -o /tmp/rec --duration 15
"""
import http.server
import sys


class Endless(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # the body ends only when the connection does

    def do_GET(self):
        if self.path.endswith("modelname") or SHORT:
            body = b"system_info_modelname='PZ8121'\r\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        line = b"videoin_c0_options='framerate'\r\n" * 2048
        try:
            while True:
                self.wfile.write(line)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


args = sys.argv[1:]
SHORT = "--short" in args
args = [x for x in args if x != "--short"]
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(args[0]) if args else 0), Endless)
print("listening http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
