#!/usr/bin/env python3
"""Origin web server of the end-to-end web tests.

    web_origin.py DOCROOT LOGFILE

Listens on a free port of 127.0.0.1, prints the port on a line of its own and
serves the files of DOCROOT until SIGTERM, with keep-alive:
  /chunked/NAME   the file NAME chunked: each chunk at least 700 bytes and
                  ending at a line end (as a server sends a page that it
                  writes line by line), the rest in the last chunk
  /NAME           the file NAME with a Content-Length
HTML replies set the cookie "session=origin". Nothing is ever compressed.
Before it answers, every request is appended to LOGFILE as one line:
  CLIENT_PORT <TAB> REQUEST_LINE (<TAB> HEADER_NAME: VALUE)...
with the header lines as they arrived (a tab or CR in a value becomes a space).
"""
import http.server
import os
import signal
import sys
import threading
import urllib.parse

CHUNK = 700
TYPES = {".html": "text/html", ".gif": "image/gif", ".js": "application/javascript"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass  # the request log below is the record

    def record(self):
        fields = [str(self.client_address[1]), self.requestline]
        for name, value in self.headers.raw_items():
            fields.append(name + ": " + value.replace("\t", " ").replace("\r", " ").replace("\n", " "))
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8", errors="surrogateescape") as log:
                log.write("\t".join(fields) + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        while length > 0:
            piece = self.rfile.read(min(length, 65536))
            if not piece:
                break
            length -= len(piece)

    def answer(self):
        self.read_body()
        self.record()
        path = urllib.parse.urlsplit(self.path).path
        chunked = path.startswith("/chunked/")
        name = path[len("/chunked/"):] if chunked else path.lstrip("/")
        file = os.path.normpath(os.path.join(self.server.docroot, name))
        if not file.startswith(self.server.docroot + os.sep) or not os.path.isfile(file):
            self.reply_bytes(404, "text/plain", b"not here\n", False)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.reply_bytes(200, TYPES.get(os.path.splitext(file)[1], "application/octet-stream"), body, chunked)

    def reply_bytes(self, status, content_type, body, chunked):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if content_type == "text/html":
            self.send_header("Set-Cookie", "session=origin; Path=/")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not chunked:
            self.wfile.write(body)
            return
        at = 0
        while at < len(body):
            end = body.find(b"\n", at + CHUNK - 1)
            end = len(body) if end < 0 else end + 1
            self.wfile.write(b"%x\r\n%s\r\n" % (end - at, body[at:end]))
            at = end
        self.wfile.write(b"0\r\n\r\n")

    do_GET = answer
    do_POST = answer
    do_HEAD = answer


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: web_origin.py DOCROOT LOGFILE\n")
        return 2
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.docroot = os.path.realpath(sys.argv[1])
    server.log_path = sys.argv[2]
    server.log_lock = threading.Lock()
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print(server.server_address[1], flush=True)
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
