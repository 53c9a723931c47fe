"""testssl.sh against korvexd's HTTPS with the files of --make-cert, its authority added: nothing
rated medium or worse, the certificate's revocation (a local authority publishes neither CRL nor
OCSP) and DNS CAA (nor CAA records) aside, the security headers included. korvexd listens on
127.0.0.1:443 in a network namespace of the test's own (testssl.sh names the host without a
port), so nothing of the machine's is touched; bounded in time."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

BUILD = os.environ.get("KORVEX_BUILD", os.path.join(os.path.dirname(__file__), "../../build"))
TESTSSL = shutil.which("testssl") or shutil.which("testssl.sh")
ASIDE = {"cert_revocation", "DNS_CAArecord", "cert_crlDistributionPoints", "cert_ocspURL",
         "OCSP_stapling"}
BAD = {"MEDIUM", "HIGH", "CRITICAL"}
# In the namespace: loopback up, the emulator, korvexd on 443, testssl.sh, and both stopped.
SCRIPT = r"""
set -eu
ip link set lo up
"$BUILD/korvex-switch-sim" --link "$DIR/switch" >/dev/null 2>&1 &
sim=$!
for _ in $(seq 100); do [ -e "$DIR/switch" ] && break; sleep 0.05; done
"$BUILD/korvexd" --port "$DIR/switch" --listen 127.0.0.1:443 --line-share off --videohub off \
    --state-dir "$DIR/state" --poll 0 --tls-cert "$DIR/certs/korvexd.pem" \
    --tls-key "$DIR/certs/korvexd.key" 2>"$DIR/korvexd.log" &
service=$!
for _ in $(seq 100); do grep -q "API on" "$DIR/korvexd.log" && break; sleep 0.05; done
status=0
timeout 240 "$TESTSSL" --quiet --color 0 --warnings off --add-ca "$DIR/certs/ca.pem" \
    --connect-timeout 20 --openssl-timeout 20 --jsonfile "$DIR/findings.json" \
    https://127.0.0.1/ >"$DIR/testssl.txt" 2>&1 || status=$?
kill "$service" "$sim"
wait "$service" "$sim" || true
exit $status
"""


def run_testssl(folder):
    """testssl.sh's findings, or None when it left none."""
    for name in ("switch", "korvexd.log"):
        if os.path.lexists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    environment = dict(os.environ, BUILD=BUILD, DIR=folder, TESTSSL=TESTSSL)
    run = subprocess.run(["unshare", "--user", "--map-root-user", "--net", "bash", "-c",
                          SCRIPT], env=environment, timeout=280)
    findings_file = os.path.join(folder, "findings.json")
    if not os.path.exists(findings_file):
        print(f"testssl.sh left no findings (status {run.returncode})")
        for name in ("testssl.txt", "korvexd.log"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                print(open(path, encoding="utf-8", errors="replace").read())
        return None
    with open(findings_file, encoding="utf-8") as findings:
        found = json.load(findings)
    os.remove(findings_file)
    return found


def main():
    if TESTSSL is None:
        print("testssl.sh is not installed (scripts/install-deps.sh test)")
        return 1
    folder = tempfile.mkdtemp(prefix="korvex-testssl-")
    try:
        subprocess.run([os.path.join(BUILD, "korvexd"), "--make-cert",
                        os.path.join(folder, "certs"), "--cert-name", "127.0.0.1"],
                       check=True, capture_output=True, timeout=30)
        # A check that could not connect on a loaded machine says nothing of the service: such
        # a run is made once more; any other finding stands.
        for _ in range(2):
            found = run_testssl(folder)
            if found is None:
                return 1
            bad = [f for f in found if f["severity"] in BAD and f["id"] not in ASIDE]
            warned = [f for f in found if f["severity"] in ("WARN", "FATAL")]
            if bad or not warned or any("connect problem" not in f["finding"] for f in warned):
                break
            print("testssl.sh could not connect for a check; once more")
        # testssl.sh could not finish a check: that is no pass.
        for finding in bad + warned:
            print(f"{finding['severity']} {finding['id']}: {finding['finding']}")
        headers = [f for f in found if f["id"].startswith("HSTS")]
        if not headers:
            print("testssl.sh did not check the security headers")
            return 1
        return 1 if bad or warned else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
