#!/usr/bin/env python3
"""Every JSON answer of korvexd's API, against the switch emulator, is what the API's
description says it is: the state, routes, labels, scenes, locks, history and an error, each
checked by responses-match.mjs against the schema of its path, method and status."""

import json
import os
import subprocess
import sys
import tempfile

# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "page"))
import harness  # noqa: E402

DOCUMENT = os.path.join(HERE, "..", "..", "service", "api", "openapi.json")
NPM = os.path.join(harness.BUILD, "service-npm")

# (path as described, method, target, body, headers)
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
    ("/api/v1/edid/{input}", "get", "/api/v1/edid/9", None, {}),
    ("/api/v1/scenes/{name}", "get", "/api/v1/scenes/None%20such", None, {}),
    ("/api/v1/routes", "put", "/api/v1/routes", {"5": 1}, {}),
]


def main():
    answers = []
    with harness.Rig() as rig:
        for path, method, target, body, headers in REQUESTS:
            status, _, text = rig.service.request(method.upper(), target, body, headers)
            answers.append({"path": path, "method": method, "status": str(status),
                            "body": json.loads(text)})
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as out:
        json.dump(answers, out)
    try:
        return subprocess.run(["node", os.path.join(HERE, "responses-match.mjs"), NPM, DOCUMENT,
                               out.name], timeout=60, check=False).returncode
    finally:
        os.unlink(out.name)


if __name__ == "__main__":
    sys.exit(main())
