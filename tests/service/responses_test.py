#!/usr/bin/env python3
"""Every status korvexd's API answers on each path, against the switch emulator, is one the
API's description gives that path and method, and each answer is what it says it is: the
state, routes, labels, scenes, locks, history and every error, each checked by
responses-match.mjs against the schema of its path, method and status. The listener's own
refusals (framing, Host, Origin, sizes, codings, tokens) are driven on every operation; the
switch's (refused, offline, no answer) on every operation that goes to it that can show them."""

import base64
import json
import os
import socket
import subprocess
import sys
import tempfile

# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "page"))
import harness  # noqa: E402

DOCUMENT = os.path.join(HERE, "..", "..", "service", "http", "api", "openapi.json")
NPM = os.path.join(harness.BUILD, "service-npm")
TOKEN = "responses-test-token-0123456789"
EDID = {"mode": "pc", "video": ["1080P"], "speakers": ["FL/FR"]}


def display_edid(checksum_right=True):
    """A display's base block with 640x480 at 60 Hz only, in base64."""
    block = bytearray(128)
    block[0:8] = b"\x00\xff\xff\xff\xff\xff\xff\x00"
    block[35] = 0x20
    block[127] = (-sum(block) + (0 if checksum_right else 1)) % 256
    return base64.b64encode(bytes(block)).decode()


DISPLAYS = {"edids": [display_edid()]}

# (path as described, method, target, body, headers[, source address])
REQUESTS = [
    ("/api/v1/routes", "put", "/api/v1/routes", {"1": 3, "2": 3}, {"X-Korvex-Client": "page"}),
    ("/api/v1/routes/read", "post", "/api/v1/routes/read", None, {}),
    ("/api/v1/labels", "put", "/api/v1/labels", {"inputs": {"3": "Blu-ray"}}, {}),
    ("/api/v1/labels", "get", "/api/v1/labels", None, {}),
    ("/api/v1/scenes/{name}", "put", "/api/v1/scenes/Film", {"1": 2}, {}),
    ("/api/v1/scenes/{name}", "get", "/api/v1/scenes/Film", None, {}),
    ("/api/v1/scenes/{name}/apply", "post", "/api/v1/scenes/Film/apply", None, {}),
    ("/api/v1/scenes", "get", "/api/v1/scenes", None, {}),
    ("/api/v1/locks", "put", "/api/v1/locks", {"4": "lock"}, {}),
    ("/api/v1/locks", "get", "/api/v1/locks", None, {}),
    ("/api/v1/state", "get", "/api/v1/state", None, {}),
    ("/api/v1/history", "get", "/api/v1/history", None, {}),
    ("/api/v1/history", "get", "/api/v1/history?since=2", None, {}),
    ("/api/v1/edid/{input}", "get", "/api/v1/edid/1", None, {}),
    ("/api/v1/edid/{input}", "put", "/api/v1/edid/1", EDID, {}),
    ("/api/v1/edid/{input}/cta", "get", "/api/v1/edid/1/cta", None, {}),
    ("/api/v1/edid/{input}/match", "post", "/api/v1/edid/1/match", DISPLAYS, {}),
    ("/api/v1/edid/{input}/match", "post", "/api/v1/edid/2/match?apply=1", DISPLAYS, {}),
    ("/api/v1/session", "post", "/api/v1/session", {"token": "any"}, {}),
    ("/api/v1/openapi.json", "get", "/api/v1/openapi.json", None, {}),
    ("/metrics", "get", "/metrics", None, {}),
    ("/api/v1/events", "get", "/api/v1/events", None, {}),
    # Refused by the handlers.
    ("/api/v1/edid/{input}", "get", "/api/v1/edid/9", None, {}),
    ("/api/v1/edid/{input}", "put", "/api/v1/edid/9", EDID, {}),
    ("/api/v1/edid/{input}", "put", "/api/v1/edid/1", {"input": 1}, {}),
    ("/api/v1/edid/{input}/cta", "get", "/api/v1/edid/0/cta", None, {}),
    ("/api/v1/edid/{input}/match", "post", "/api/v1/edid/5/match", DISPLAYS, {}),
    ("/api/v1/edid/{input}/match", "post", "/api/v1/edid/1/match",
     {"edids": [display_edid(checksum_right=False)]}, {}),
    ("/api/v1/edid/{input}/match", "post", "/api/v1/edid/1/match", DISPLAYS,
     {"Content-Type": "text/plain"}),
    ("/api/v1/scenes/{name}", "get", "/api/v1/scenes/None%20such", None, {}),
    ("/api/v1/scenes/{name}", "get", "/api/v1/scenes/a%2Fb", None, {}),
    ("/api/v1/scenes/{name}", "put", "/api/v1/scenes/Film", {"1": 9}, {}),
    ("/api/v1/scenes/{name}", "delete", "/api/v1/scenes/None%20such", None, {}),
    ("/api/v1/scenes/{name}", "delete", "/api/v1/scenes/a%2Fb", None, {}),
    ("/api/v1/scenes/{name}/apply", "post", "/api/v1/scenes/None%20such/apply", None, {}),
    ("/api/v1/scenes/{name}/apply", "post", "/api/v1/scenes/a%2Fb/apply", None, {}),
    ("/api/v1/routes", "put", "/api/v1/routes", {"5": 1}, {}),
    ("/api/v1/labels", "put", "/api/v1/labels", {"inputs": {"1": "None"}}, {}),
    ("/api/v1/locks", "put", "/api/v1/locks", {"1": "open"}, {}),
    ("/api/v1/history", "get", "/api/v1/history?since=last", None, {}),
    ("/api/v1/session", "post", "/api/v1/session", {"key": "any"}, {}),
    ("/api/v1/openapi.json", "get", "/api/v1/openapi.json", None, {"If-None-Match": "ETAG"}),
    # Output 2 locked by another address.
    ("/api/v1/locks", "put", "/api/v1/locks", {"2": "lock"}, {}, "127.0.0.2"),
    ("/api/v1/routes", "put", "/api/v1/routes", {"2": 1}, {}),
    ("/api/v1/scenes/{name}", "put", "/api/v1/scenes/Two", {"2": 1}, {}),
    ("/api/v1/scenes/{name}/apply", "post", "/api/v1/scenes/Two/apply", None, {}),
    ("/api/v1/locks", "put", "/api/v1/locks", {"2": "unlock"}, {}),
    ("/api/v1/scenes/{name}", "delete", "/api/v1/scenes/Two", None, {}),
]

# Each state file a directory: no write of it can take its place.
STORE_FAILURES = [
    ("labels.json", "/api/v1/labels", "put", "/api/v1/labels", {"inputs": {"3": "DVD"}}),
    ("locks.json", "/api/v1/locks", "put", "/api/v1/locks", {"3": "lock"}),
    ("scenes.json", "/api/v1/scenes/{name}", "put", "/api/v1/scenes/News", {"4": 1}),
    ("scenes.json", "/api/v1/scenes/{name}", "delete", "/api/v1/scenes/Film", None),
]

# What goes to the switch: for a switch that refuses, is gone, or does not answer.
SWITCH_REQUESTS = [
    ("/api/v1/routes", "put", "/api/v1/routes", {"1": 2}),
    ("/api/v1/routes/read", "post", "/api/v1/routes/read", None),
    ("/api/v1/edid/{input}", "get", "/api/v1/edid/2", None),
    ("/api/v1/edid/{input}", "put", "/api/v1/edid/1", EDID),
    ("/api/v1/edid/{input}/cta", "get", "/api/v1/edid/3/cta", None),
    ("/api/v1/edid/{input}/match", "post", "/api/v1/edid/4/match?apply=1", DISPLAYS),
    ("/api/v1/scenes/{name}/apply", "post", "/api/v1/scenes/Film/apply", None),
]
# A write the switch does not acknowledge: each on a service of its own, since after one time-out
# the switch counts as offline until it answers again.
UNACKNOWLEDGED = [r for r in SWITCH_REQUESTS
                  if r[1] == "put" or r[2].endswith("/apply") or r[2].endswith("apply=1")]


def operations(document):
    """(path, method, target) of every operation the description has, its parameters filled."""
    found = []
    for path, item in document["paths"].items():
        target = path.replace("{input}", "1").replace("{name}", "Film")
        for method in item:
            if method in ("get", "put", "post", "delete"):
                found.append((path, method, target))
    return found


def raw(port, data, source="127.0.0.1"):
    """(status, content type, body bytes) of the answer to the bytes `data`, sent as they are;
    a stream of events is read to the end of its head only."""
    with socket.create_connection(("127.0.0.1", port), timeout=10,
                                  source_address=(source, 0)) as connection:
        connection.sendall(data)
        received = b""
        while b"\r\n\r\n" not in received:
            chunk = connection.recv(65536)
            if not chunk:
                break
            received += chunk
        head, _, body = received.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        fields = {k.strip().lower(): v.strip() for k, _, v in
                  (line.partition(":") for line in lines[1:])}
        kind = fields.get("content-type", "")
        if kind != "text/event-stream":
            length = int(fields.get("content-length", "0"))
            while len(body) < length:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                body += chunk
        return status, kind, body


def answer(path, method, status, kind, body):
    kind = kind.split(";")[0]
    return {"path": path, "method": method, "status": str(status), "type": kind or None,
            "body": json.loads(body) if kind == "application/json" else None}


def head(method, target, host, lines=(), body=b""):
    text = f"{method.upper()} {target} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n"
    text += "".join(line + "\r\n" for line in lines)
    return (text + "\r\n").encode() + body


def listener_refusals(port, document, path, method, target):
    """The listener's refusals of one operation, before its handler: each as sent."""
    host = f"127.0.0.1:{port}"
    cases = [
        head(method, target, host, [f"Host: {host}"]),
        head(method, target, host, ["Content-Length: 70000"]),
        head(method, target, "elsewhere.example"),
        head(method, target, host, ["X-Padding: " + "x" * 9000]),
        head(method, target, host, ["Transfer-Encoding: gzip, chunked"], b"0\r\n\r\n"),
    ]
    if method != "get":
        cases.append(head(method, target, host,
                          ["Origin: http://elsewhere.example", "Content-Length: 2"], b"{}"))
    answers = [answer(path, method, *raw(port, data)) for data in cases]
    # A method the path does not take: the path's answer, so every operation of it has it.
    status, kind, body = raw(port, head("patch", target, host))
    answers += [answer(path, other, status, kind, body) for other in document["paths"][path]
                if other in ("get", "put", "post", "delete")]
    return answers


def token_refusals(rig, document):
    """No token, and too many wrong ones from one address, on every operation."""
    port = rig.service.port
    answers = []
    for number, (path, method, target) in enumerate(operations(document), 1):
        body = b'{"token": "wrong"}'
        data = head(method, target, f"127.0.0.1:{port}", [f"Content-Length: {len(body)}"], body)
        # An address of its own each: a wrong sign-in makes the next request of its address,
        # at once, too fast.
        answers.append(answer(path, method, *raw(port, data, f"127.0.1.{number}")))
        # One wrong token makes the next, at once, too fast; a slow machine may need tries.
        wrong = head(method, target, f"127.0.0.1:{port}",
                     ["Authorization: Bearer wrong-token-0123456789",
                      f"Content-Length: {len(body)}"], body)
        for _ in range(50):
            raw(port, wrong, "127.0.0.3")
            status, kind, text = raw(port, wrong, "127.0.0.3")
            if status == 429:
                break
        answers.append(answer(path, method, status, kind, text))
    return answers


def request(rig, path, method, target, body, headers, source="127.0.0.1"):
    if "If-None-Match" in headers:
        _, fields, _ = rig.service.request("GET", target)
        headers = {"If-None-Match": fields["etag"]}
    if target == "/api/v1/events":
        port = rig.service.port
        return answer(path, method, *raw(port, head("get", target, f"127.0.0.1:{port}")))
    if body is not None:
        headers = {"Content-Type": "application/json", **headers}
    status, fields, text = rig.service.request(method.upper(), target, body, headers, source)
    return answer(path, method, status, fields.get("content-type", ""), text)


def main():
    with open(DOCUMENT, encoding="utf-8") as source:
        document = json.load(source)
    answers = []
    with harness.Rig() as rig:
        for path, method, target, body, headers, *source in REQUESTS:
            answers.append(request(rig, path, method, target, body, headers, *source))
        for path, method, target in operations(document):
            answers += listener_refusals(rig.service.port, document, path, method, target)
        state = os.path.join(rig.folder, "state")
        for file, path, method, target, body in STORE_FAILURES:
            os.replace(os.path.join(state, file), os.path.join(state, file + ".kept"))
            os.mkdir(os.path.join(state, file))
            answers.append(request(rig, path, method, target, body, {}))
            os.rmdir(os.path.join(state, file))
            os.replace(os.path.join(state, file + ".kept"), os.path.join(state, file))
        rig.sim.stop()
        harness.wait_for("the switch offline", lambda: not rig.service.state()["connected"])
        answers += [request(rig, *r, {}) for r in SWITCH_REQUESTS]
    with harness.Rig(token=TOKEN) as rig:
        answers += token_refusals(rig, document)
    with harness.Rig(sim_options=["--nack"]) as rig:
        rig.service.request("PUT", "/api/v1/scenes/Film", {"1": 2})
        answers += [request(rig, *r, {}) for r in SWITCH_REQUESTS]
    for r in UNACKNOWLEDGED:
        with harness.Rig(sim_options=["--no-ack"], options=["--timeout", "300"]) as rig:
            rig.service.request("PUT", "/api/v1/scenes/Film", {"1": 2})
            answers.append(request(rig, *r, {}))

    seen = sorted({(a["path"], a["method"], a["status"]) for a in answers})
    print("driven:", ", ".join(f"{m.upper()} {p} {s}" for p, m, s in seen))
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as out:
        json.dump(answers, out)
    try:
        return subprocess.run(["node", os.path.join(HERE, "responses-match.mjs"), NPM, DOCUMENT,
                               out.name], timeout=60, check=False).returncode
    finally:
        os.unlink(out.name)


if __name__ == "__main__":
    sys.exit(main())
