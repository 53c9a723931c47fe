"""A campus as campuses build it, in network namespaces of its own: a campus broker, buildings
each with their own mosquitto bridged to it, and rooms, each a korvexd with its emulator on its
building's broker only. A building can be cut off from the campus with nftables and healed.
Everything it starts it stops; every wait is bounded. Needs root (namespaces, nftables)."""

import ctypes
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from processes import BUILD, DIE_WITH_PARENT, stop_process, wait_for  # noqa: E402,F401

STATUS = re.compile(r"API on 127\.0\.0\.1:(\d+), line share on 127\.0\.0\.1:(\d+)")
CAMPUS_ADDRESS = "10.231.0.1"
PREFIX = "korvex"
CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def missing():
    """Why a campus cannot be built here, or ""."""
    if os.geteuid() != 0:
        return "needs root for network namespaces and nftables"
    for tool in ("ip", "nft", "mosquitto", "mosquitto_sub"):
        if shutil.which(tool) is None:
            return f"needs {tool}"
    return ""


def run(*command, check=True):
    return subprocess.run(command, check=check, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)


def in_namespace(namespace, call):
    """`call()` on a thread of its own that has entered `namespace`: its sockets are there."""
    outcome = {}

    def body():
        try:
            fd = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
            try:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    error = ctypes.get_errno()
                    raise OSError(error, f"setns {namespace}: {os.strerror(error)}")
            finally:
                os.close(fd)
            outcome["value"] = call()
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    thread.join(60)
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def fleet(namespace, host):
    """What the broker at host (reached from `namespace`) holds of each room, as korvexctl's
    fleet reads it: {name: room}."""
    result = run("ip", "netns", "exec", namespace, os.path.join(BUILD, "korvexctl"), "--json",
                 "--mqtt", f"mqtt://{host}:1883", "--prefix", PREFIX, "fleet", check=False)
    if result.returncode != 0:
        raise AssertionError(f"korvexctl fleet on {host} in {namespace}: {result.stderr}")
    return {room["name"]: room for room in json.loads(result.stdout)["rooms"]}


class Broker:
    """mosquitto in a namespace, with a bridge to the campus broker when `bridge_to` is set."""

    def __init__(self, folder, namespace, address, bridge_to=None, name="campus"):
        self.folder = folder
        self.namespace = namespace
        self.address = address
        self.bridge_to = bridge_to
        self.name = name
        self.log = os.path.join(folder, f"mosquitto-{name}.log")
        self.process = None

    def start(self):
        config = os.path.join(self.folder, f"mosquitto-{self.name}.conf")
        lines = [f"listener 1883 {self.address}", "allow_anonymous true", "persistence false",
                 "max_queued_messages 100000", "set_tcp_nodelay true"]
        if self.bridge_to:
            lines += [f"connection campus-{self.name}", f"address {self.bridge_to}:1883",
                      f"topic {PREFIX}/# both 1", "cleansession false",
                      "bridge_protocol_version mqttv50", f"remote_clientid {self.name}",
                      "keepalive_interval 5", "restart_timeout 1 5", "notifications false",
                      "try_private true"]
        with open(config, "w", encoding="ascii") as out:
            out.write("\n".join(lines) + "\n")
        with open(self.log, "w", encoding="ascii") as log:
            self.process = subprocess.Popen(
                DIE_WITH_PARENT + ["ip", "netns", "exec", self.namespace, "mosquitto", "-c",
                                   config], stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def listening():
            probe = socket.socket()
            probe.settimeout(1)
            try:
                return probe.connect_ex((self.address, 1883)) == 0
            finally:
                probe.close()

        wait_for(f"mosquitto {self.name} listening",
                 lambda: in_namespace(self.namespace, listening), timeout=10)

    def stop(self):
        stop_process(self.process)
        self.process = None


class Room:
    """An emulator and a korvexd on its building's broker, in the building's namespace."""

    def __init__(self, folder, namespace, name, options=()):
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder)
        self.namespace = namespace
        self.name = name
        self.options = list(options)
        self.link = os.path.join(self.folder, "switch")
        self.sim = None
        self.service = None
        self.errors = os.path.join(self.folder, "korvexd.log")
        self.port = 0
        self.share_port = 0

    def start(self):
        self.sim = subprocess.Popen(
            DIE_WITH_PARENT + [os.path.join(BUILD, "korvex-switch-sim"), "--link", self.link,
                               "--log", os.path.join(self.folder, "switch.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the emulator's link", lambda: os.path.exists(self.link), timeout=10)
        with open(self.errors, "w", encoding="utf-8") as log:
            self.service = subprocess.Popen(
                DIE_WITH_PARENT + ["ip", "netns", "exec", self.namespace,
                                   os.path.join(BUILD, "korvexd"), "--port", self.link,
                                   "--name", self.name, "--mqtt", "mqtt://127.0.0.1:1883",
                                   "--listen", "127.0.0.1:0", "--line-share", "127.0.0.1:0",
                                   "--videohub", "off", "--poll", "0",
                                   "--state-dir", os.path.join(self.folder, "state")]
                + self.options, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=log)

    def await_started(self, timeout=30.0):
        def ports():
            if self.service.poll() is not None:
                raise AssertionError(f"{self.name}'s korvexd ended:\n{self.log_text()}")
            found = STATUS.search(self.log_text())
            return found and (int(found.group(1)), int(found.group(2)))

        self.port, self.share_port = wait_for(f"{self.name}'s status line", ports, timeout)

    def log_text(self):
        with open(self.errors, encoding="utf-8", errors="replace") as log:
            return log.read()

    def request(self, method, path, body=None):
        """(status, body as JSON or text) of an HTTP request to this room's API."""
        def call():
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            try:
                data = None if body is None else json.dumps(body).encode()
                connection.request(method, path, body=data,
                                   headers={"Content-Type": "application/json"})
                response = connection.getresponse()
                text = response.read().decode()
                try:
                    return response.status, json.loads(text)
                except ValueError:
                    return response.status, text
            finally:
                connection.close()

        return in_namespace(self.namespace, call)

    def line_share(self, command):
        """One command on the line share, and the switch's answer."""
        def call():
            with socket.create_connection(("127.0.0.1", self.share_port), timeout=10) as line:
                line.sendall(command.encode())
                answer = b""
                while not answer.endswith(b"L"):
                    chunk = line.recv(64)
                    if not chunk:
                        break
                    answer += chunk
                return answer.decode()

        return in_namespace(self.namespace, call)

    def stop(self):
        stop_process(self.service)
        stop_process(self.sim)
        self.service = self.sim = None


class Campus:
    """`buildings` buildings of `rooms` rooms each; `with Campus(2, 2) as campus:` stops it all
    and takes the namespaces away."""

    def __init__(self, buildings, rooms, room_options=()):
        self.tag = f"kvx{os.getpid() % 100000}"
        self.folder = tempfile.mkdtemp(prefix="korvex-campus-")
        self.campus_ns = f"{self.tag}c"
        self.building_ns = [f"{self.tag}b{i + 1}" for i in range(buildings)]
        self.brokers = []
        self.rooms = {}  # name -> Room
        self.rooms_per_building = rooms
        self.room_options = list(room_options)
        self.namespaces = []

    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def _add_namespace(self, name):
        run("ip", "netns", "add", name)
        self.namespaces.append(name)
        run("ip", "-n", name, "link", "set", "lo", "up")

    def _build(self):
        self._add_namespace(self.campus_ns)
        run("ip", "-n", self.campus_ns, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", self.campus_ns, "addr", "add", f"{CAMPUS_ADDRESS}/24", "dev", "br0")
        run("ip", "-n", self.campus_ns, "link", "set", "br0", "up")
        for index, namespace in enumerate(self.building_ns, start=1):
            self._add_namespace(namespace)
            outer, inner = f"{self.tag}o{index}", f"{self.tag}i{index}"
            run("ip", "link", "add", inner, "type", "veth", "peer", "name", outer)
            run("ip", "link", "set", inner, "netns", namespace, "name", "eth0")
            run("ip", "link", "set", outer, "netns", self.campus_ns)
            run("ip", "-n", self.campus_ns, "link", "set", outer, "master", "br0", "up")
            run("ip", "-n", namespace, "addr", "add", f"10.231.0.{10 + index}/24", "dev", "eth0")
            run("ip", "-n", namespace, "link", "set", "eth0", "up")
        campus = Broker(self.folder, self.campus_ns, CAMPUS_ADDRESS)
        campus.start()
        self.brokers.append(campus)
        for index, namespace in enumerate(self.building_ns, start=1):
            broker = Broker(self.folder, namespace, "127.0.0.1", CAMPUS_ADDRESS,
                            name=f"building-{index}")
            broker.start()
            self.brokers.append(broker)
            for number in range(1, self.rooms_per_building + 1):
                # Every room is a lecture hall, and in its building's group.
                options = self.room_options + ["--area", f"Building {index}",
                                               "--group", f"lecture,b{index}"]
                room = Room(self.folder, namespace, f"b{index}-room{number}", options)
                self.rooms[room.name] = room
        for room in self.rooms.values():
            room.start()
        for room in self.rooms.values():
            room.await_started()

    def building_rooms(self, building):
        return [room for room in self.rooms.values() if room.namespace == self.building_ns[building - 1]]

    def cut(self, building):
        """Nothing passes between the building and the campus from now on."""
        namespace = self.building_ns[building - 1]
        rules = ("table inet kvxcut {\n"
                 " chain out {\n  type filter hook output priority 0; policy accept;\n"
                 "  ip daddr 10.231.0.0/24 drop\n }\n"
                 " chain in {\n  type filter hook input priority 0; policy accept;\n"
                 "  ip saddr 10.231.0.0/24 drop\n }\n"
                 "}\n")
        subprocess.run(["ip", "netns", "exec", namespace, "nft", "-f", "-"], input=rules,
                       text=True, check=True, timeout=30)

    def heal(self, building):
        run("ip", "netns", "exec", self.building_ns[building - 1], "nft", "delete", "table",
            "inet", "kvxcut")

    def bridge_attempts(self, building):
        """How often the building's broker has set out to connect its bridge to the campus: one
        more than before a cut once it found the link dead."""
        with open(self.brokers[building].log, encoding="utf-8", errors="replace") as log:
            return log.read().count("Connecting bridge (step 1)")

    def campus_fleet(self):
        return fleet(self.campus_ns, CAMPUS_ADDRESS)

    def group(self, *arguments):
        """korvexctl group from the campus: (exit status, its JSON)."""
        result = run("ip", "netns", "exec", self.campus_ns, os.path.join(BUILD, "korvexctl"),
                     "--json", "--mqtt", f"mqtt://{CAMPUS_ADDRESS}:1883", "--prefix", PREFIX,
                     "group", *arguments, check=False)
        if result.returncode not in (0, 1):
            raise AssertionError(f"korvexctl group {' '.join(arguments)}: {result.stderr}")
        return result.returncode, json.loads(result.stdout)

    def building_fleet(self, building):
        return fleet(self.building_ns[building - 1], "127.0.0.1")

    def close(self):
        for room in self.rooms.values():
            room.stop()
        for broker in self.brokers:
            broker.stop()
        for namespace in reversed(self.namespaces):
            run("ip", "netns", "delete", namespace, check=False)
        self.namespaces = []
        shutil.rmtree(self.folder, ignore_errors=True)
