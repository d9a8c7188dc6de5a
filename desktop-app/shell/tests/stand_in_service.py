#!/usr/bin/env python3
"""A stand-in for the local service, for the faults the real one cannot be made to show.

Started by the application exactly as the service is (same arguments, same ready file), it
behaves as RAVO_STAND_IN_MODE says:
  serve            a valid ready file, a tiny page, every request answered; app/shutdown ends it
  ignore-shutdown  as serve, but app/shutdown and SIGTERM are ignored (only SIGKILL ends it)
  error            a ready file holding {"error": RAVO_STAND_IN_TEXT}
  invalid          a ready file whose url names "localhost" instead of the loopback address
  wrong-pid        a ready file naming another process
  half-written     the first half of a ready file, never finished
  no-page          a valid ready file for a port where nothing listens
  exit-early       exits with status 3 before writing anything
It prints RAVO_STAND_IN_MARK on its standard output first, so a test can tell its log apart.
"""
import http.server
import json
import os
import secrets
import signal
import socket
import sys
import time

PAGE = b"<!doctype html><title>Stand-in</title><body style='background:#203040'><h1>Stand-in page</h1>"


def argument(name):
    args = sys.argv[1:]
    return args[args.index(name) + 1] if name in args else None


def write_ready(path, content):
    partial = path + ".partial"
    with open(partial, "w") as out:
        json.dump(content, out)
    os.replace(partial, path)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/" or self.path.startswith("/#"):
            self.reply(PAGE, "text/html")
        else:
            self.reply(b'{"state": "idle"}', "application/json")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.reply(b"{}", "application/json")
        if self.path == "/app/shutdown" and MODE == "serve":
            sys.stdout.flush()
            os._exit(0)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


MODE = os.environ.get("RAVO_STAND_IN_MODE", "serve")


def main():
    print(os.environ.get("RAVO_STAND_IN_MARK", "stand-in"), flush=True)
    ready = argument("--ready-file")
    token = secrets.token_hex(32)
    if MODE == "exit-early":
        sys.exit(3)
    if MODE == "error":
        write_ready(ready, {"error": os.environ.get("RAVO_STAND_IN_TEXT", "The stand-in refuses.")})
    elif MODE == "invalid":
        write_ready(ready, {"url": f"http://localhost:{free_port()}/#{token}", "pid": os.getpid()})
    elif MODE == "wrong-pid":
        write_ready(ready, {"url": f"http://127.0.0.1:{free_port()}/#{token}", "pid": os.getppid()})
    elif MODE == "half-written":
        text = json.dumps({"url": f"http://127.0.0.1:{free_port()}/#{token}", "pid": os.getpid()})
        with open(ready, "w") as out:
            out.write(text[: len(text) // 2])
    elif MODE == "no-page":
        write_ready(ready, {"url": f"http://127.0.0.1:{free_port()}/#{token}", "pid": os.getpid()})
    else:
        if MODE == "ignore-shutdown":
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        port = server.server_address[1]
        write_ready(ready, {"url": f"http://127.0.0.1:{port}/#{token}", "pid": os.getpid()})
        server.serve_forever()
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
