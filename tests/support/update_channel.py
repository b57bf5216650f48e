"""A fake update channel for the self-update tests: serves the files of a directory over TLS on
127.0.0.1, and the same files over plain HTTP on a second port, so that a client which wrongly
followed an http:// address would visibly succeed.

Usage: update_channel.py CERT KEY ROOT
Writes ROOT/plain_port (the plain HTTP port), prints "PORT <tls port>" and serves until killed.
Every request is appended to ROOT/requests.log as "<TLS|PLAIN> <path> <User-Agent> | <Cache-Control>".

Paths (on both listeners):
  /<file>                 the file from ROOT, or 404
  /status/<code>          that status with a short body
  /redirect/<path>        302 to https://127.0.0.1:<tls port>/<path>
  /redirect-http/<path>   302 to http://127.0.0.1:<plain port>/<path>
  /stall/<file>           announces the file's length, sends 10 bytes, then goes silent
  /truncate/<file>        announces the file's length, sends half of it and closes
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

ROOT = None
PORTS = {}
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    scheme = "TLS"

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def file_bytes(self, name):
        path = os.path.join(ROOT, name)
        if not name or ".." in name.split("/") or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        with LOG_LOCK:
            with open(os.path.join(ROOT, "requests.log"), "a") as log:
                log.write("%s %s %s | %s\n" % (self.scheme, self.path,
                                                self.headers.get("User-Agent", ""),
                                                self.headers.get("Cache-Control", "")))
        path = self.path.lstrip("/")
        if path.startswith("status/"):
            code = int(path[len("status/"):])
            self.send(code, b"status %d" % code)
        elif path.startswith("redirect/"):
            self.send(302, b"moved", [("Location", "https://127.0.0.1:%d/%s" % (
                PORTS["tls"], path[len("redirect/"):]))])
        elif path.startswith("redirect-http/"):
            self.send(302, b"moved", [("Location", "http://127.0.0.1:%d/%s" % (
                PORTS["plain"], path[len("redirect-http/"):]))])
        elif path.startswith("stall/") or path.startswith("truncate/"):
            kind, name = path.split("/", 1)
            data = self.file_bytes(name)
            if data is None:
                return self.send(404, b"not found")
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if kind == "stall":
                self.wfile.write(data[:10])
                self.wfile.flush()
                time.sleep(600)
            else:
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
        else:
            data = self.file_bytes(path)
            if data is None:
                self.send(404, b"not found")
            else:
                self.send(200, data, [("Content-Type", "application/octet-stream")])


class PlainHandler(Handler):
    scheme = "PLAIN"


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    global ROOT
    cert, key, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
    tls = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    plain = Server(("127.0.0.1", 0), PlainHandler)
    PORTS["tls"] = tls.server_address[1]
    PORTS["plain"] = plain.server_address[1]
    with open(os.path.join(ROOT, "plain_port"), "w") as f:
        f.write(str(PORTS["plain"]))
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    print("PORT %d" % PORTS["tls"], flush=True)
    tls.serve_forever()


if __name__ == "__main__":
    main()
