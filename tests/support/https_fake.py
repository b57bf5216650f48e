"""A small HTTPS server for the HTTPS client's tests, on 127.0.0.1 with a given certificate.

Prints "PORT <n>" on its first line, then serves until it is killed. Paths:
  /hello           200 "hello"
  /echo            200, body: method, Authorization, Content-Type, X-Extra, then the request body
  /status/<code>   that status with the body "status <code>"
  /redirect        302 to /hello on this server
  /redirect-http   302 to an http:// address
  /big/<n>         200 with n bytes, sent in pieces
  /stall           200 announcing 100 bytes, sends 10, then goes silent
  /close           closes the connection without an answer
"""
import http.server
import socketserver
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/hello":
            self.send(200, b"hello", [("X-Test", "yes")])
        elif path == "/echo":
            lines = [self.command, self.headers.get("Authorization", ""),
                     self.headers.get("Content-Type", ""), self.headers.get("X-Extra", "")]
            self.send(200, "\n".join(lines).encode() + b"\n" + body)
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.send(code, b"status %d" % code)
        elif path == "/redirect":
            self.send(302, b"moved", [("Location", "/hello")])
        elif path == "/redirect-http":
            self.send(302, b"moved", [("Location", "http://127.0.0.1:%d/hello" % self.server.server_address[1])])
        elif path.startswith("/big/"):
            n = int(path[len("/big/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            while sent < n:
                piece = min(65536, n - sent)
                self.wfile.write(bytes((sent + i) % 251 for i in range(piece)))
                sent += piece
        elif path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(60)
        elif path == "/close":
            self.close_connection = True
            self.connection.close()
        else:
            self.send(404, b"not found")

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
