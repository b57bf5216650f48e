"""A fake of the Cloudflare Pages direct upload API for the tests, over TLS on 127.0.0.1.

    pages_fake.py CERT KEY STATE_DIR

Prints "PORT <n>" on its first line, then serves until it is killed. Paths under /client/v4:
  GET  /accounts/<acct>/pages/projects/<project>/upload-token   (API token as bearer)
  POST /pages/assets/check-missing                                (upload token as bearer)
  POST /pages/assets/upload                                       (upload token as bearer)
  POST /accounts/<acct>/pages/projects/<project>/deployments      (API token, multipart body)

The contents it has been sent are kept for its lifetime, so a second publish finds nothing
missing. Every request is appended to STATE_DIR/requests.jsonl as one JSON line: step, method,
path, auth, content_type, body_len, and per step the hashes asked about, the uploads (key,
contentType, base64 flag, value) or the deployment body. STATE_DIR/config.json, read at every
request when present, changes the behaviour:
  "api_token", "jwt"   the bearer tokens it accepts (a wrong bearer gets 401); "jwt": null
                       answers the upload token request without a token
  "fail": {step: {"status": n, "body": text}}   answers that step with that status and body
  "raw": {step: text}  answers that step with status 200 and that body
  "stall": step        sends the answer's head and 10 of 1000 bytes, then goes silent
  "close": step        closes the connection without an answer
  "exit_after": step   answers that step, then the whole server exits at once
  "gate": step         holds that step until the file STATE_DIR/gate exists
  "deploy_answer": text  the body of the deployment answer
  "keep_values": false   log uploads without their values (for large benchmarks)
"""
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time
import http.server

STATE = sys.argv[3] if len(sys.argv) > 3 else "."
LOCK = threading.Lock()
HELD = set()


def config():
    try:
        with open(os.path.join(STATE, "config.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def log(entry):
    with LOCK:
        with open(os.path.join(STATE, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


STEPS = [
    ("upload-token", "GET", re.compile(r"^/client/v4/accounts/([^/]+)/pages/projects/([^/]+)/upload-token$")),
    ("check-missing", "POST", re.compile(r"^/client/v4/pages/assets/check-missing$")),
    ("upload", "POST", re.compile(r"^/client/v4/pages/assets/upload$")),
    ("deployments", "POST", re.compile(r"^/client/v4/accounts/([^/]+)/pages/projects/([^/]+)/deployments$")),
]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        cfg = config()
        step = None
        for name, method, pattern in STEPS:
            if method == self.command and pattern.match(self.path):
                step = name
        entry = {"step": step, "method": self.command, "path": self.path,
                 "auth": self.headers.get("Authorization", ""),
                 "content_type": self.headers.get("Content-Type", ""), "body_len": len(body)}
        if step is None:
            log(entry)
            self.answer(404, json.dumps({"success": False, "errors": [{"message": "no route"}]}))
            return

        if step == "check-missing":
            entry["hashes"] = json.loads(body)["hashes"]
        elif step == "upload":
            payloads = json.loads(body)
            keep = cfg.get("keep_values", True)
            entry["uploads"] = [{"key": p["key"], "contentType": p["metadata"]["contentType"],
                                 "base64": p["base64"], "len": len(p["value"]),
                                 "value": p["value"] if keep else None} for p in payloads]
        elif step == "deployments":
            entry["body"] = body.decode("utf-8")
        log(entry)

        if cfg.get("gate") == step:
            while not os.path.exists(os.path.join(STATE, "gate")):
                time.sleep(0.05)
        if cfg.get("close") == step:
            self.close_connection = True
            self.connection.close()
            return
        if cfg.get("stall") == step:
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"result": ')
            self.wfile.flush()
            time.sleep(120)
            return
        fail = cfg.get("fail", {}).get(step)
        if fail:
            self.answer(fail["status"], fail.get("body", ""))
            return
        raw = cfg.get("raw", {}).get(step)
        if raw is not None:
            self.answer(200, raw)
            return

        wanted = "Bearer " + (cfg.get("jwt", "fake-upload-jwt") if step in ("check-missing", "upload")
                              else cfg.get("api_token", ""))
        if cfg.get("api_token") is not None and entry["auth"] != wanted:
            self.answer(401, json.dumps({"success": False, "errors": [{"message": "bad bearer"}]}))
            return

        if step == "upload-token":
            jwt = cfg.get("jwt", "fake-upload-jwt")
            result = {} if jwt is None else {"jwt": jwt}
            self.answer(200, json.dumps({"success": True, "errors": [], "result": result}))
        elif step == "check-missing":
            with LOCK:
                missing = [h for h in entry["hashes"] if h not in HELD]
            self.answer(200, json.dumps({"success": True, "errors": [], "result": missing}))
        elif step == "upload":
            with LOCK:
                HELD.update(p["key"] for p in entry["uploads"])
            self.answer(200, json.dumps({"success": True, "errors": [], "result": {"successful_key_count": len(entry["uploads"])}}))
        else:
            answer = cfg.get("deploy_answer")
            if answer is None:
                answer = json.dumps({"success": True, "errors": [],
                                     "result": {"id": "dep1", "url": "https://dep1.fake-site.pages.dev"}})
            self.answer(200, answer)
        if cfg.get("exit_after") == step:
            self.connection.close()
            os._exit(0)

    do_GET = handle_any
    do_POST = handle_any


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
