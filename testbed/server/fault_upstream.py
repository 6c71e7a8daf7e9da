#!/usr/bin/env python3
"""An upstream of the test bed's nginx for the faults a healthy static server never shows.
nginx relays /faults/ to it; the rest of the path says what to do:

    /faults/<mode>/<target digest>/<digest>

A request for a digest other than the target gets the published file unchanged; the target
gets the fault:

    missing  404 with a short HTML page
    cut      the full Content-Length, half of the body, then the connection is closed
    wrong    a body of the right size with one byte changed
    hold     half of the body, then the rest once the file HOLD_DIR/<target digest> exists
             (the test creates it; the wait gives up after a minute)
    trickle  half of the body, then one byte every tenth of a second
    long     the body followed by 16 MiB more, all of it announced in Content-Length
    endless  the body followed by filler without Content-Length, until the client goes away
             (or 1 GiB has been sent)

Usage: fault_upstream.py PORT WEB_ROOT HOLD_DIR PID_FILE
(PID_FILE is written once the port listens.)
"""
import http.server
import os
import sys
import time

EXTRA_BYTES = 16 << 20


class FaultHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) != 5 or parts[1] != "faults":
            return self.send_error(400)
        _, _, mode, target, digest = parts
        path = os.path.join(self.server.web_root, "orvelane", "files", os.path.basename(digest))
        if (digest == target and mode == "missing") or not os.path.isfile(path):
            return self.send_error(404)
        with open(path, "rb") as f:
            body = f.read()
        if digest == target and mode == "wrong" and body:
            middle = len(body) // 2
            body = body[:middle] + bytes([body[middle] ^ 0xFF]) + body[middle + 1:]

        if digest == target and mode == "long":
            body += bytes(EXTRA_BYTES)

        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if digest != target or mode != "endless":
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if digest == target and mode == "endless":
            self.close_connection = True
            return self.write_endless(body)
        if digest != target or mode not in ("cut", "hold", "trickle"):
            self.wfile.write(body)
            return
        half = len(body) // 2
        self.wfile.write(body[:half])
        self.wfile.flush()
        self.close_connection = True
        if mode == "hold" and self.wait_for_release(target):
            self.wfile.write(body[half:])
        if mode == "trickle":
            self.write_slowly(body[half:])

    def write_endless(self, body):
        self.wfile.write(body)
        filler = bytes(1 << 20)
        try:
            for _ in range(1024):
                self.wfile.write(filler)
        except OSError:
            pass  # the client stopped reading, as it should

    def write_slowly(self, rest):
        try:
            for index in range(len(rest)):
                self.wfile.write(rest[index:index + 1])
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass  # the client gave up, as it should

    def wait_for_release(self, target):
        release = os.path.join(self.server.hold_dir, target)
        for _ in range(600):
            if os.path.exists(release):
                return True
            time.sleep(0.1)
        return False

    def log_message(self, format, *args):
        sys.stderr.write("%s\n" % (format % args))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), FaultHandler)
    server.web_root, server.hold_dir = sys.argv[2], sys.argv[3]
    server.daemon_threads = True
    with open(sys.argv[4] + ".part", "w") as f:
        f.write(f"{os.getpid()}\n")
    os.replace(sys.argv[4] + ".part", sys.argv[4])
    server.serve_forever()


if __name__ == "__main__":
    main()
