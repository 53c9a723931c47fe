"""korvexd's MQTT client certificate (--mqtt-cert, --mqtt-key) against a real mosquitto that
requires one (require_certificate true), all made from the local certificate authority of
korvexd's --make-cert: the broker's certificate by --make-cert itself, korvexd's client
certificate signed by the same authority here. With it the service's state reaches the broker;
without it the broker refuses it and korvexd says the broker is away. On 127.0.0.1, bounded."""

import datetime
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../page"))
from harness import BUILD, DIE_WITH_PARENT, Rig, stop_process, wait_for  # noqa: E402


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def client_certificate(folder):
    """A client certificate for korvexd, signed by the authority of `folder`."""
    with open(os.path.join(folder, "ca.pem"), "rb") as pem:
        authority = x509.load_pem_x509_certificate(pem.read())
    with open(os.path.join(folder, "ca.key"), "rb") as pem:
        authority_key = serialization.load_pem_private_key(pem.read(), None)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "korvexd")]))
        .issuer_name(authority.subject).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(hours=1))
        .not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
        .sign(authority_key, hashes.SHA256()))
    paths = os.path.join(folder, "client.pem"), os.path.join(folder, "client.key")
    with open(paths[0], "wb") as out:
        out.write(certificate.public_bytes(serialization.Encoding.PEM))
    with open(os.open(paths[1], os.O_WRONLY | os.O_CREAT, 0o600), "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    return paths


class ClientCertificateTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvex-mqtt-cert-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        subprocess.run([os.path.join(BUILD, "korvexd"), "--make-cert", self.folder,
                        "--cert-name", "127.0.0.1"], check=True, capture_output=True, timeout=30)
        self.ca = os.path.join(self.folder, "ca.pem")
        self.cert, self.key = client_certificate(self.folder)
        self.port = free_port()
        config = os.path.join(self.folder, "mosquitto.conf")
        with open(config, "w", encoding="ascii") as out:
            out.write(f"listener {self.port} 127.0.0.1\npersistence false\nlog_dest stderr\n"
                      f"allow_anonymous true\ncafile {self.ca}\n"
                      f"certfile {os.path.join(self.folder, 'korvexd.pem')}\n"
                      f"keyfile {os.path.join(self.folder, 'korvexd.key')}\n"
                      "require_certificate true\n"
                      + ("user root\n" if os.geteuid() == 0 else ""))
        self.broker = subprocess.Popen(DIE_WITH_PARENT + ["/usr/sbin/mosquitto", "-c", config],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, self.broker)

        def accepts():
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return True
            except OSError:
                return False
        wait_for("mosquitto", accepts)

    def mqtt_options(self, with_certificate):
        options = ["--mqtt", f"mqtts://127.0.0.1:{self.port}", "--mqtt-cafile", self.ca,
                   "--name", "room-12"]
        if with_certificate:
            options += ["--mqtt-cert", self.cert, "--mqtt-key", self.key]
        return options

    def status(self):
        probe = subprocess.run(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "--cafile", self.ca,
             "--cert", self.cert, "--key", self.key, "-t", "korvex/room-12/status", "-C", "1",
             "-W", "2"], capture_output=True, text=True, timeout=10)
        return probe.stdout.strip()

    def test_with_its_certificate_the_service_reaches_the_broker(self):
        with Rig(options=self.mqtt_options(True)):
            wait_for("online on the broker", lambda: self.status() == "online", timeout=15)

    def test_without_one_the_broker_refuses_it_and_the_log_says_so(self):
        with Rig(options=self.mqtt_options(False)) as rig:
            # Under TLS 1.3 the broker refuses after the client's side of the handshake is done:
            # the connection ends, and the broker is away for the service.
            wait_for("the refusal in the log", lambda: any(
                "MQTT broker" in line and "is away" in line for line in rig.service.lines),
                timeout=15)
            self.assertNotEqual(self.status(), "online")


if __name__ == "__main__":
    unittest.main()
