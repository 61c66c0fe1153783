#!/usr/bin/python3
"""A stand-in for the device API of the fleet's deployment server, for the daemon tests.

    server.py --dir DIR [--artifact FILE] [--seconds N]

Listens on 127.0.0.1 only, on a port the kernel picks, which it writes to DIR/port once it
listens. It accepts every device's authentication request, offers one deployment of FILE
(when given) to a device whose artifact name differs from the artifact's, serves FILE for
the download and takes the device's status reports, deployment log and inventory. Every
request is recorded in DIR/requests.jsonl, one JSON object a line (method, path, body);
the deployment's statuses in order in DIR/statuses, its log's messages in DIR/deployment.log,
the last inventory in DIR/inventory.json; DIR/done appears with the deployment's final
status (success, failure or already-installed). The server ends by itself after N seconds
(120 by default), so that a test that goes wrong never leaves it behind.
"""

import argparse
import base64
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEPLOYMENT_ID = "0c7e5a5e-26aa-4d0e-9c26-000000000026"
FINAL_STATUSES = ("success", "failure", "already-installed")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


# A token of the JSON Web Token shape the client expects; the stand-in never checks it.
TOKEN = ".".join([
    b64url(json.dumps({"alg": "RS256", "typ": "JWT"}).encode()),
    b64url(json.dumps({"sub": "camera-test", "mender.device": True,
                       "exp": 4102444800}).encode()),
    b64url(b"stand-in"),
])


class State:
    def __init__(self, directory, artifact):
        self.dir = directory
        self.artifact = artifact
        self.artifact_name = None
        if artifact:
            # The artifact's name, from the client's own tool would need mender-artifact;
            # the test passes it beside the file as FILE.name.
            with open(artifact + ".name") as f:
                self.artifact_name = f.read().strip()
        self.finished = False
        self.lock = threading.Lock()

    def path(self, name):
        return os.path.join(self.dir, name)

    def append(self, name, text):
        with self.lock, open(self.path(name), "a") as f:
            f.write(text)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set by main

    def log_message(self, *args):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            raw = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    # Trailer lines up to the empty one.
                    while self.rfile.readline() not in (b"", b"\r\n", b"\n"):
                        pass
                    break
                raw += self.rfile.read(size)
                self.rfile.readline()
        else:
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw) if raw else None
        except ValueError:
            return raw.decode(errors="replace")

    def answer(self, code, payload=None, content_type="application/json"):
        if isinstance(payload, (dict, list)):
            data = json.dumps(payload).encode()
        elif isinstance(payload, str):
            data = payload.encode()
        else:
            data = payload or b""
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "body": body}
        self.state.append("requests.jsonl", json.dumps(entry) + "\n")

    def handle_any(self):
        st = self.state
        body = self.body() if self.command in ("POST", "PUT", "PATCH") else None
        path = self.path.split("?", 1)[0]
        # The download is recorded without its bytes.
        self.record(body if path != "/artifact" else None)
        if path == "/api/devices/v1/authentication/auth_requests":
            return self.answer(200, TOKEN, "application/jwt")
        if path.startswith("/api/devices/v1/inventory/device/attributes"):
            with st.lock, open(st.path("inventory.json"), "w") as f:
                json.dump(body, f, indent=1)
            return self.answer(200)
        if path.endswith("/deployments/device/deployments/next"):
            return self.next_deployment(body)
        prefix = "/api/devices/v1/deployments/device/deployments/" + DEPLOYMENT_ID
        if path == prefix + "/status":
            status = body.get("status", "") if isinstance(body, dict) else ""
            st.append("statuses", status + "\n")
            if status in FINAL_STATUSES:
                st.finished = True
                with open(st.path("done"), "w") as f:
                    f.write(status + "\n")
            return self.answer(204)
        if path == prefix + "/log":
            messages = body.get("messages", []) if isinstance(body, dict) else []
            st.append("deployment.log",
                      "".join("%s %s\n" % (m.get("level", ""), m.get("message", ""))
                              for m in messages))
            return self.answer(204)
        if path == "/artifact" and st.artifact:
            with open(st.artifact, "rb") as f:
                data = f.read()
            return self.answer(200, data, "application/vnd.mender-artifact")
        return self.answer(404, {"error": "not served by the stand-in"})

    def next_deployment(self, body):
        st = self.state
        provides = {}
        if isinstance(body, dict):
            provides = body.get("device_provides", body)
        if not st.artifact or st.finished or provides.get("artifact_name") == st.artifact_name:
            return self.answer(204)
        host, port = self.server.server_address
        return self.answer(200, {
            "id": DEPLOYMENT_ID,
            "artifact": {
                "id": "artifact-1",
                "artifact_name": st.artifact_name,
                "source": {"uri": "http://%s:%d/artifact" % (host, port),
                           "expire": "2099-01-01T00:00:00Z"},
                "device_types_compatible": ["camera"],
            },
        })

    do_GET = do_POST = do_PUT = do_PATCH = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that goes away mid-request (the machine going down) is no error here.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--artifact")
    parser.add_argument("--seconds", type=float, default=120)
    args = parser.parse_args()
    Handler.state = State(args.dir, args.artifact)
    server = Server(("127.0.0.1", 0), Handler)
    with open(os.path.join(args.dir, "port.new"), "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(os.path.join(args.dir, "port.new"), os.path.join(args.dir, "port"))
    timer = threading.Timer(args.seconds, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
