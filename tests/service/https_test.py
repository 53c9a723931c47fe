"""korvexd's HTTPS end to end, with the files of its own --make-cert: curl and Python's ssl
trust it by the local authority alone, TLS 1.1 is refused, a plain request is sent to https://,
SIGHUP serves a renewed certificate to new connections and keeps the old for a pair that does
not match, plain HTTP off loopback is said to carry tokens in clear; behind a trusted proxy and
by the names given, through the real listener. Every wait
is bounded; everything listens on 127.0.0.1, or in a network namespace of the test's own, and is stopped."""

import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../page"))
from harness import BUILD, Rig, wait_for  # noqa: E402

KORVEXD = os.path.join(BUILD, "korvexd")
TOKEN = "an-https-token-of-thirty-bytes"


def make_cert(folder, *names):
    command = [KORVEXD, "--make-cert", folder]
    for name in names:
        command += ["--cert-name", name]
    return subprocess.run(command, capture_output=True, text=True, timeout=30, check=True).stdout


def der_of(pem_file):
    with open(pem_file, encoding="ascii") as pem:
        text = pem.read()
    first = text[:text.index("-----END CERTIFICATE-----") + len("-----END CERTIFICATE-----")]
    return ssl.PEM_cert_to_DER_cert(first)


class HttpsTest(unittest.TestCase):
    def setUp(self):
        self.certs = tempfile.mkdtemp(prefix="korvex-certs-")
        self.addCleanup(shutil.rmtree, self.certs, True)
        made = make_cert(self.certs, "localhost", "127.0.0.1")
        self.assertIn("made a local certificate authority", made)
        self.ca = os.path.join(self.certs, "ca.pem")
        self.cert = os.path.join(self.certs, "korvexd.pem")
        self.key = os.path.join(self.certs, "korvexd.key")
        self.rig = Rig(options=["--tls-cert", self.cert, "--tls-key", self.key])
        # The harness asks over plain HTTP: over TLS here.
        self.rig.service.request = self.request
        self.rig.__enter__()
        self.addCleanup(self.rig.close)

    def context(self, maximum=None):
        context = ssl.create_default_context(cafile=self.ca)
        if maximum is not None:
            context.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
            context.maximum_version = maximum
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
        return context

    def request(self, method, path, body=None, headers=None, source="127.0.0.1"):
        connection = http.client.HTTPSConnection("127.0.0.1", self.rig.service.port, timeout=10,
                                                 context=self.context())
        try:
            data = None if body is None else json.dumps(body).encode()
            connection.request(method, path, body=data, headers=dict(headers or {}))
            response = connection.getresponse()
            return (response.status, {k.lower(): v for k, v in response.getheaders()},
                    response.read())
        finally:
            connection.close()

    def served_der(self):
        with self.context().wrap_socket(
                socket.create_connection(("127.0.0.1", self.rig.service.port), 10),
                server_hostname="127.0.0.1") as tls:
            return tls.getpeercert(binary_form=True)

    def test_curl_and_python_trust_it_by_the_local_authority(self):
        port = self.rig.service.port
        for host in ("127.0.0.1", "localhost"):
            curl = subprocess.run(
                ["curl", "--silent", "--show-error", "--max-time", "10", "--cacert", self.ca,
                 "--resolve", f"localhost:{port}:127.0.0.1", f"https://{host}:{port}/api/v1/state"],
                capture_output=True, text=True, timeout=20)
            self.assertEqual(curl.returncode, 0, curl.stderr)
            self.assertEqual(json.loads(curl.stdout)["routes"]["1"], 1)
        status, headers, _ = self.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["strict-transport-security"], "max-age=31536000")
        # Without the authority, nothing is trusted.
        curl = subprocess.run(["curl", "--silent", "--max-time", "10",
                               f"https://127.0.0.1:{port}/"], capture_output=True, timeout=20)
        self.assertEqual(curl.returncode, 60)

    def test_tls_1_1_is_refused_and_1_2_taken(self):
        port = self.rig.service.port
        with self.assertRaises(ssl.SSLError):
            with self.context(ssl.TLSVersion.TLSv1_1).wrap_socket(
                    socket.create_connection(("127.0.0.1", port), 10),
                    server_hostname="127.0.0.1"):
                pass
        with self.context(ssl.TLSVersion.TLSv1_2).wrap_socket(
                socket.create_connection(("127.0.0.1", port), 10),
                server_hostname="127.0.0.1") as tls:
            self.assertEqual(tls.version(), "TLSv1.2")
            self.assertIn(tls.cipher()[0], ("ECDHE-ECDSA-AES128-GCM-SHA256",
                                            "ECDHE-ECDSA-AES256-GCM-SHA384",
                                            "ECDHE-ECDSA-CHACHA20-POLY1305"))
            self.assertIsNone(tls.compression())

    def test_a_plain_request_is_sent_to_the_same_path_on_https(self):
        port = self.rig.service.port
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            connection.request("GET", "/api/v1/history?x=1",
                               headers={"Host": f"localhost:{port}"})
            response = connection.getresponse()
            self.assertEqual(response.status, 308)
            self.assertEqual(response.getheader("Location"),
                             f"https://localhost:{port}/api/v1/history?x=1")
        finally:
            connection.close()

    def test_sighup_serves_a_renewed_certificate_and_keeps_it_for_a_pair_that_does_not_match(self):
        first = self.served_der()
        self.assertEqual(first, der_of(self.cert))
        made = make_cert(self.certs, "localhost", "127.0.0.1", "room-12.lan")
        self.assertIn("kept the local certificate authority", made)
        process = self.rig.service.process
        process.send_signal(signal.SIGHUP)
        wait_for("the pair read again", lambda: any(
            "SIGHUP: the certificate was read again" in line for line in self.rig.service.lines))
        renewed = self.served_der()
        self.assertNotEqual(renewed, first)
        self.assertEqual(renewed, der_of(self.cert))

        other = tempfile.mkdtemp(prefix="korvex-certs-")
        self.addCleanup(shutil.rmtree, other, True)
        make_cert(other, "127.0.0.1")
        shutil.copyfile(os.path.join(other, "korvexd.key"), self.key)
        process.send_signal(signal.SIGHUP)
        wait_for("the mismatch logged", lambda: any(
            "not the key of the certificate" in line for line in self.rig.service.lines))
        self.assertEqual(self.served_der(), renewed)
        self.assertEqual(self.request("GET", "/api/v1/state")[0], 200)


# korvexd on an address off loopback, in a network namespace of the test's own where loopback
# also holds 192.0.2.1 (nothing of the machine's is touched): what it logs at start, then ended.
OFF_LOOPBACK = r"""
set -eu
ip link set lo up
ip addr add 192.0.2.1/32 dev lo
"$KORVEXD" --port /nonexistent/switch --listen 192.0.2.1:0 --token-file "$DIR/token" \
    --line-share off --videohub off --state-dir "$DIR/state" --poll 0 "$@" 2>"$DIR/log" &
service=$!
for _ in $(seq 200); do grep -q "API on" "$DIR/log" && break; sleep 0.05; done
kill "$service"
wait "$service" || true
cat "$DIR/log"
"""


class OffLoopbackTest(unittest.TestCase):
    def start_log(self, *options):
        folder = tempfile.mkdtemp(prefix="korvex-off-loopback-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "token"), "w", encoding="ascii") as out:
            out.write(TOKEN + "\n")
        run = subprocess.run(
            ["unshare", "--user", "--map-root-user", "--net", "bash", "-c", OFF_LOOPBACK,
             "off-loopback"] + list(options),
            env=dict(os.environ, KORVEXD=KORVEXD, DIR=folder), capture_output=True, text=True,
            timeout=30)
        self.assertIn("API on 192.0.2.1:", run.stdout, run.stderr)
        return run.stdout

    def test_plain_http_off_loopback_says_once_that_tokens_cross_in_clear(self):
        log = self.start_log()
        self.assertEqual(log.count("tokens cross the network in clear"), 1, log)
        certs = tempfile.mkdtemp(prefix="korvex-certs-")
        self.addCleanup(shutil.rmtree, certs, True)
        make_cert(certs, "192.0.2.1")
        log = self.start_log("--tls-cert", os.path.join(certs, "korvexd.pem"),
                             "--tls-key", os.path.join(certs, "korvexd.key"))
        self.assertNotIn("in clear", log)


class ProxyAndNamesTest(unittest.TestCase):
    """Through the real listener, plain HTTP, behind a proxy on 127.0.0.1."""

    def test_the_client_is_the_one_a_trusted_proxy_names(self):
        cases = [
            ([], {"X-Forwarded-For": "10.0.0.7"}, "127.0.0.1"),
            (["--trusted-proxy", "127.0.0.1"], {"X-Forwarded-For": "10.0.0.7"}, "10.0.0.7"),
            (["--trusted-proxy", "127.0.0.0/8"], {"Forwarded": "for=192.0.2.9;proto=https"},
             "192.0.2.9"),
            (["--trusted-proxy", "127.0.0.1"], {"X-Forwarded-For": "192.0.2.1, 10.0.0.7"},
             "10.0.0.7"),
        ]
        for options, headers, you in cases:
            with self.subTest(options=options, headers=headers), Rig(options=options) as rig:
                status, _, body = rig.service.request("GET", "/api/v1/state", headers=headers)
                self.assertEqual(status, 200, body)
                self.assertEqual(json.loads(body)["you"], you)

    def test_the_host_check_takes_the_names_given_and_the_page_urls_host(self):
        options = ["--host-name", "room-101.example,Panel.Lan",
                   "--page-url", "http://av-room-12.lan:8420/"]
        with Rig(options=options) as rig:
            port = rig.service.port
            for host, status in ((f"room-101.example:{port}", 200), (f"panel.lan:{port}", 200),
                                 (f"av-room-12.lan:{port}", 200), (f"evil.example:{port}", 421)):
                with self.subTest(host=host):
                    self.assertEqual(
                        rig.service.request("GET", "/api/v1/state", headers={"Host": host})[0],
                        status)


if __name__ == "__main__":
    unittest.main()
