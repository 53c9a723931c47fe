"""What the page's tests and its benchmark share: the switch emulator, korvexd in front of it,
plain HTTP to the service and a headless Chromium, all on 127.0.0.1 and each stopped by its
owner. Every wait is bounded."""

import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from processes import BUILD, DIE_WITH_PARENT, stop_process, wait_for  # noqa: E402,F401

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
STATUS = re.compile(r"API on 127\.0\.0\.1:(\d+), line share on 127\.0\.0\.1:(\d+)")


class Sim:
    """korvex-switch-sim on a pseudo-terminal behind a link in `folder`."""

    def __init__(self, folder, options=()):
        self.link = os.path.join(folder, "switch")
        self.log = os.path.join(folder, "switch.log")
        self.options = list(options)
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            DIE_WITH_PARENT + [os.path.join(BUILD, "korvex-switch-sim"),
                               "--link", self.link, "--log", self.log] + self.options,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the emulator's link", lambda: os.path.exists(self.link))

    def stop(self):
        stop_process(self.process)
        self.process = None

    def received(self):
        """The commands the emulator received, from its log."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8", errors="replace") as log:
            return re.findall(r' rx "([^"]*)"', log.read())


class Service:
    """korvexd on the emulator's link, on ports of its own; state in a fresh folder."""

    def __init__(self, folder, link, token=None, port=0, name=None, options=()):
        self.folder = folder
        self.name = name
        self.options = list(options)
        self.link = link
        self.token = token
        self.port = port
        self.share_port = 0
        self.process = None
        self.reader = None
        self.lines = []

    def start(self):
        command = DIE_WITH_PARENT + [
            os.path.join(BUILD, "korvexd"), "--port", self.link,
            "--listen", f"127.0.0.1:{self.port}", "--line-share", "127.0.0.1:0",
            "--videohub", "127.0.0.1:0",
            "--state-dir", os.path.join(self.folder, "state"), "--poll", "0"]
        if self.name is not None:
            command += ["--name", self.name]
        command += self.options
        if self.token is not None:
            token_file = os.path.join(self.folder, "token")
            with open(token_file, "w", encoding="ascii") as out:
                out.write(self.token + "\n")
            command += ["--token-file", token_file]
        self.lines = []
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        ports = []

        def read():
            for line in self.process.stderr:
                self.lines.append(line)
                found = STATUS.search(line)
                if found and not ports:
                    ports.append((int(found.group(1)), int(found.group(2))))

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        wait_for("korvexd's status line", lambda: ports or self.process.poll() is not None)
        if not ports:
            raise AssertionError("korvexd did not start:\n" + "".join(self.lines))
        self.port, self.share_port = ports[0]

    def stop(self):
        if self.process is None:
            return
        stop_process(self.process)
        self.reader.join(5)
        self.process.stderr.close()
        self.process = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def request(self, method, path, body=None, headers=None, source="127.0.0.1"):
        """(status, headers as a dict of lower-case names, body bytes), from the address
        `source`: another address of loopback is another lock owner."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10,
                                                source_address=(source, 0))
        try:
            all_headers = dict(headers or {})
            if self.token is not None:
                all_headers.setdefault("Authorization", f"Bearer {self.token}")
            data = None if body is None else json.dumps(body).encode()
            connection.request(method, path, body=data, headers=all_headers)
            response = connection.getresponse()
            return (response.status, {k.lower(): v for k, v in response.getheaders()},
                    response.read())
        finally:
            connection.close()

    def state(self):
        status, _, body = self.request("GET", "/api/v1/state")
        assert status == 200, body
        return json.loads(body)


class Rig:
    """An emulator and korvexd in one temporary folder, each with its own extra options;
    `with Rig() as rig:` stops both."""

    def __init__(self, token=None, name=None, sim_options=(), options=()):
        self.folder = tempfile.mkdtemp(prefix="korvex-page-")
        self.sim = Sim(self.folder, sim_options)
        self.service = Service(self.folder, self.sim.link, token, name=name, options=options)

    def __enter__(self):
        try:
            self.sim.start()
            self.service.start()
            wait_for("the switch online", lambda: self.service.state()["connected"])
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self.service.stop()
        self.sim.stop()
        shutil.rmtree(self.folder, ignore_errors=True)


def chromium(width=1024, height=768, home=None):
    """A headless Chromium of its own profile; whatever is not on loopback goes to a proxy that
    is not there, so that nothing leaves the machine even if the page asked for it. With `home`,
    it runs with that HOME, whose .pki/nssdb holds the certificate authorities it trusts."""
    profile = tempfile.mkdtemp(prefix="korvex-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-extensions", "--disable-default-apps",
                 "--no-first-run", "--no-default-browser-check", "--mute-audio",
                 "--proxy-server=http://127.0.0.1:9", "--hide-scrollbars",
                 f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    environment = None if home is None else dict(os.environ, HOME=home)
    driver = webdriver.Chrome(service=DriverService(CHROMEDRIVER, env=environment),
                              options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(20)
    original_quit = driver.quit

    def quit_and_clean():
        try:
            original_quit()
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    driver.quit = quit_and_clean
    return driver


def requested_urls(driver):
    """Every URL the browser asked for since the last call, from its DevTools log."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls
