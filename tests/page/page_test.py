#!/usr/bin/env python3
"""The page for the room, served by korvexd over the switch emulator, in a real headless
Chromium: taps route, every open page follows, the banner comes and goes with the switch and
the service, scenes, names, output locks, the token, accessibility (axe-core), sizes and layout
from 360 to 1920 px, and that nothing is asked of another host. Run one class:
page_test.py RoutesTest."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

# No __pycache__ left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

AXE = os.path.join(harness.BUILD, "page-npm", "node_modules", "axe-core", "axe.min.js")
POLICY = "default-src 'self'; frame-ancestors 'none'"
PAGE_BUDGET = 60 * 1024
DEFAULT_INPUTS = {str(n): f"Input {n}" for n in range(1, 5)}
# Another address of loopback: to the service another lock owner than the browser.
OTHER = "127.0.0.2"

# The page's files, their types, and the paths they are served at.
FILES = [
    ("/", "text/html; charset=utf-8"),
    ("/index.html", "text/html; charset=utf-8"),
    ("/style.css", "text/css; charset=utf-8"),
    ("/main.js", "text/javascript; charset=utf-8"),
    ("/api.js", "text/javascript; charset=utf-8"),
    ("/view.js", "text/javascript; charset=utf-8"),
    ("/history.js", "text/javascript; charset=utf-8"),
    ("/icon.svg", "image/svg+xml"),
]

# What the page shows, read in one go: per output its title, the input it shows, its buttons
# and its message; the banner; the scenes.
READ_PAGE = """
const cards = [...document.querySelectorAll('#outputs .card')].map(card => ({
  title: card.querySelector('h2').textContent,
  now: card.querySelector('.now').textContent,
  message: card.querySelector('.msg').textContent,
  buttons: [...card.querySelectorAll('.inputs button')].map(b => ({
    text: b.textContent, pressed: b.getAttribute('aria-pressed'),
    busy: b.getAttribute('aria-busy')})),
}));
const banner = document.getElementById('banner');
return {
  cards,
  banner: banner.hidden ? '' : banner.textContent,
  scenes: [...document.querySelectorAll('#scenes button')].map(b => ({
    text: b.textContent, pressed: b.getAttribute('aria-pressed')})),
  scenesHidden: document.getElementById('scenes-area').hidden,
};
"""

# Put before the page's own code: route events reach the page this many ms late.
DELAY_ROUTE_EVENTS = """
const Native = window.EventSource;
window.EventSource = class extends Native {
  addEventListener(type, listener, ...rest) {
    const late = type === 'route' ? event => setTimeout(() => listener(event), %d) : listener;
    return super.addEventListener(type, late, ...rest);
  }
};
"""


# Per output: the lock's words, its button's words and accessible name, and which input
# buttons are disabled.
READ_LOCKS = """
return [...document.querySelectorAll('#outputs .card')].map(card => {
  const state = card.querySelector('.lock-state');
  const lock = card.querySelector('button.lock');
  return {
    state: state.hidden ? '' : state.textContent,
    button: lock.textContent, name: lock.getAttribute('aria-label'),
    busy: lock.getAttribute('aria-busy'),
    disabled: [...card.querySelectorAll('.inputs button')].map(b => b.disabled),
  };
});
"""

# Put before the page's own code: the page hears of no lock after it has loaded.
DROP_LOCK_EVENTS = """
const Native = window.EventSource;
window.EventSource = class extends Native {
  addEventListener(type, ...rest) {
    return type === 'locks' ? undefined : super.addEventListener(type, ...rest);
  }
};
"""


def read_page(driver):
    return driver.execute_script(READ_PAGE)


def read_locks(driver):
    return driver.execute_script(READ_LOCKS)


def lock_shows(driver, output, state, button_text):
    """Whether the card of `output` shows the lock `state` ("" when open) with `button_text`,
    its input buttons disabled exactly while another owner holds it."""
    locks = read_locks(driver)
    if len(locks) != 4:
        return False
    lock = locks[output - 1]
    held_elsewhere = button_text == "Force unlock"
    return (lock["state"] == state and lock["button"] == button_text and lock["busy"] is None
            and lock["disabled"] == [held_elsewhere] * 4)


def lock_button(driver, output):
    return driver.find_elements(By.CSS_SELECTOR, "#outputs .card")[output - 1] \
        .find_element(By.CSS_SELECTOR, "button.lock")


def shows(driver, output, input_label):
    """Whether the card of `output` shows `input_label`, with that button pressed alone."""
    cards = read_page(driver)["cards"]
    if len(cards) != 4:
        return False
    card = cards[output - 1]
    pressed = [b["text"] for b in card["buttons"] if b["pressed"] == "true"]
    return card["now"] == input_label and pressed == [input_label]


def button(driver, output, input_number):
    return driver.find_elements(By.CSS_SELECTOR, "#outputs .card")[output - 1] \
        .find_elements(By.CSS_SELECTOR, ".inputs button")[input_number - 1]


def open_page(driver, service):
    driver.get(service.url)
    wait_for("the route buttons", lambda: len(read_page(driver)["cards"]) == 4)


def axe_violations(driver):
    """What axe-core finds on the page as it is now."""
    with open(AXE, encoding="utf-8") as source:
        driver.execute_script(source.read())
    return driver.execute_async_script("""
      const done = arguments[arguments.length - 1];
      axe.run(document).then(r => done(r.violations.map(v => ({
          id: v.id, help: v.help, nodes: v.nodes.map(n => n.target.join(' '))}))),
        e => done([{id: 'axe failed', help: String(e), nodes: []}]));
    """)


class BrowserCase(unittest.TestCase):
    """One emulator, korvexd and Chromium for the class."""

    token = None
    sim_options = ()
    options = ()

    @classmethod
    def setUpClass(cls):
        cls.rig = harness.Rig(token=cls.token, sim_options=cls.sim_options,
                              options=cls.options).__enter__()
        try:
            cls.driver = harness.chromium()
        except BaseException:
            cls.rig.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            cls.rig.close()

    def setUp(self):
        for handle in self.driver.window_handles[1:]:
            self.driver.switch_to.window(handle)
            self.driver.close()
        self.driver.switch_to.window(self.driver.window_handles[0])

    def route_over_http(self, output, input_number):
        status, _, body = self.rig.service.request("PUT", "/api/v1/routes",
                                                   {str(output): input_number})
        self.assertEqual(status, 200, body)

    def put_locks(self, body, source="127.0.0.1"):
        status, _, answer = self.rig.service.request("PUT", "/api/v1/locks", body, source=source)
        self.assertEqual(status, 200, answer)
        return json.loads(answer)

    def second_window(self):
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("window")
        open_page(self.driver, self.rig.service)
        return first, self.driver.current_window_handle


class HeadersTest(unittest.TestCase):
    """The files as plain HTTP sees them: types, headers, methods, caching, size."""

    @classmethod
    def setUpClass(cls):
        cls.rig = harness.Rig().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def test_each_file_has_its_type_and_the_headers_of_the_page(self):
        for path, content_type in FILES:
            with self.subTest(path=path):
                status, headers, body = self.rig.service.request("GET", path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], content_type)
                self.assertEqual(headers["content-security-policy"], POLICY)
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["cache-control"], "no-cache")
                self.assertEqual(int(headers["content-length"]), len(body))
                self.assertGreater(len(body), 0)

    def test_head_gives_the_headers_of_get_without_the_body(self):
        for path, _ in FILES:
            with self.subTest(path=path):
                _, got, body = self.rig.service.request("GET", path)
                status, headers, head_body = self.rig.service.request("HEAD", path)
                self.assertEqual(status, 200)
                self.assertEqual(head_body, b"")
                for name in ("content-type", "content-length", "etag",
                             "content-security-policy", "x-content-type-options"):
                    self.assertEqual(headers[name], got[name], name)
                self.assertEqual(int(headers["content-length"]), len(body))

    def test_a_known_entity_tag_is_answered_with_not_modified(self):
        _, headers, _ = self.rig.service.request("GET", "/main.js")
        etag = headers["etag"]
        _, other, _ = self.rig.service.request("GET", "/view.js")
        for sent, status in [(etag, 304), ("W/" + etag, 304), (f'"x", {etag}', 304), ("*", 304),
                             (other["etag"], 200), ('"nothing"', 200)]:
            with self.subTest(if_none_match=sent):
                got, _, body = self.rig.service.request("GET", "/main.js",
                                                        headers={"If-None-Match": sent})
                self.assertEqual(got, status)
                self.assertEqual(body == b"", status == 304)

    def test_only_get_and_head_are_taken(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            with self.subTest(method=method):
                status, headers, body = self.rig.service.request(method, "/")
                self.assertEqual(status, 405)
                self.assertEqual(headers["allow"], "GET, HEAD")
                self.assertIn("error", json.loads(body))

    def test_what_is_not_a_file_of_the_page_is_not_found(self):
        for path in ("/nothing.js", "/web/index.html", "/index.html/", "//index.html",
                     "/../CMakeLists.txt", "/Embed.cmake", "/api"):
            with self.subTest(path=path):
                status, _, _ = self.rig.service.request("GET", path)
                self.assertEqual(status, 404)

    def test_a_query_does_not_change_the_file(self):
        _, _, plain = self.rig.service.request("GET", "/")
        status, _, body = self.rig.service.request("GET", "/?kiosk=1")
        self.assertEqual(status, 200)
        self.assertEqual(body, plain)

    def test_the_host_must_name_the_service(self):
        status, _, _ = self.rig.service.request("GET", "/", headers={"Host": "evil.example:80"})
        self.assertEqual(status, 421)

    def test_the_page_fits_its_budget(self):
        total = sum(len(self.rig.service.request("GET", path)[2]) for path, _ in FILES[1:])
        self.assertLess(total, PAGE_BUDGET)


class RoutesTest(BrowserCase):
    def test_a_tap_sends_one_command_and_every_page_shows_the_route(self):
        first, second = self.second_window()
        self.driver.switch_to.window(first)
        open_page(self.driver, self.rig.service)
        self.route_over_http(2, 1)
        wait_for("input 1 on output 2", lambda: shows(self.driver, 2, "Input 1"))
        before = len(self.rig.sim.received())
        button(self.driver, 2, 3).click()
        wait_for("input 3 on output 2", lambda: shows(self.driver, 2, "Input 3"))
        self.assertEqual(self.rig.sim.received()[before:], ["SW 01 02L"])
        self.driver.switch_to.window(second)
        wait_for("input 3 on output 2 in the second page",
                 lambda: shows(self.driver, 2, "Input 3"), timeout=1.0)
        self.assertEqual(self.rig.sim.received()[before:], ["SW 01 02L"])

    def test_the_pressed_button_waits_until_the_route_shows(self):
        # The service answers the PUT just before it tells of the route; the page may see
        # either first. Held back in the page, the event comes after the answer for sure.
        for event_delay_ms in (0, 300):
            with self.subTest(event_delay_ms=event_delay_ms):
                added = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                                    {"source": DELAY_ROUTE_EVENTS % event_delay_ms})
                try:
                    self.check_waiting_until_the_route_shows()
                finally:
                    self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                                {"identifier": added["identifier"]})

    def check_waiting_until_the_route_shows(self):
        open_page(self.driver, self.rig.service)
        self.route_over_http(3, 1)
        wait_for("input 1 on output 3", lambda: shows(self.driver, 3, "Input 1"))
        # Every change of the tapped button, with what the card showed at that moment.
        self.driver.execute_script("""
          const card = document.querySelectorAll('#outputs .card')[2];
          const target = card.querySelectorAll('.inputs button')[3];
          window.changes = [];
          new MutationObserver(() => window.changes.push({
            busy: target.getAttribute('aria-busy'), pressed: target.getAttribute('aria-pressed'),
            now: card.querySelector('.now').textContent})
          ).observe(card, {attributes: true, subtree: true, childList: true,
                           characterData: true});
        """)
        button(self.driver, 3, 4).click()
        wait_for("input 4 on output 3", lambda: shows(self.driver, 3, "Input 4"))
        changes = self.driver.execute_script("return window.changes")
        # Waiting shows at once, before the route; it ends only with the route on the card.
        self.assertEqual(changes[0], {"busy": "true", "pressed": "false", "now": "Input 1"})
        for change in changes:
            self.assertTrue(change["busy"] == "true" or
                            (change["pressed"] == "true" and change["now"] == "Input 4"), changes)
        self.assertEqual(changes[-1], {"busy": None, "pressed": "true", "now": "Input 4"})

    def test_a_route_over_http_shows(self):
        open_page(self.driver, self.rig.service)
        for output, input_number in [(1, 4), (4, 2)]:
            self.route_over_http(output, input_number)
            wait_for(f"input {input_number} on output {output}",
                     lambda: shows(self.driver, output, f"Input {input_number}"))

    def test_a_route_over_the_line_share_shows(self):
        open_page(self.driver, self.rig.service)
        self.route_over_http(1, 3)
        wait_for("input 3 on output 1", lambda: shows(self.driver, 1, "Input 3"))
        subprocess.run([os.path.join(harness.BUILD, "korvexctl"), "--port",
                        f"tcp://127.0.0.1:{self.rig.service.share_port}", "route", "1", "2"],
                       check=True, timeout=20, stdout=subprocess.DEVNULL)
        wait_for("input 2 on output 1", lambda: shows(self.driver, 1, "Input 2"))

    def test_read_routes_asks_the_switch(self):
        open_page(self.driver, self.rig.service)
        before = len(self.rig.sim.received())
        self.driver.find_element(By.ID, "read").click()
        wait_for("the read", lambda: self.rig.sim.received()[before:] == ["SR 04 L"])
        wait_for("the button done", lambda: self.driver.find_element(
            By.ID, "read").get_attribute("aria-busy") is None)
        self.assertEqual(self.driver.find_element(By.ID, "tools-msg").text, "")

    def test_the_keyboard_routes_and_focus_is_visible(self):
        open_page(self.driver, self.rig.service)
        self.route_over_http(4, 1)
        wait_for("input 1 on output 4", lambda: shows(self.driver, 4, "Input 1"))
        target = button(self.driver, 4, 2)
        # Tab from the button before it, as a keyboard user comes to it.
        self.driver.execute_script("arguments[0].focus()", button(self.driver, 4, 1))
        self.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(self.driver.switch_to.active_element, target)
        outline = self.driver.execute_script(
            "const s = getComputedStyle(arguments[0]); return [s.outlineStyle, s.outlineWidth]",
            target)
        self.assertNotEqual(outline[0], "none")
        self.assertNotEqual(outline[1], "0px")
        self.driver.switch_to.active_element.send_keys(Keys.SPACE)
        wait_for("input 2 on output 4", lambda: shows(self.driver, 4, "Input 2"))


class ScenesTest(BrowserCase):
    def test_a_scene_applies_with_one_tap(self):
        open_page(self.driver, self.rig.service)
        self.assertTrue(read_page(self.driver)["scenesHidden"])
        status, _, body = self.rig.service.request("PUT", "/api/v1/scenes/Film%20night",
                                                   {"1": 2, "3": 4})
        self.assertEqual(status, 200, body)
        wait_for("the scene's button", lambda: read_page(self.driver)["scenes"] ==
                 [{"text": "Film night", "pressed": "false"}])
        before = len(self.rig.sim.received())
        self.driver.find_element(By.CSS_SELECTOR, "#scenes button").click()
        wait_for("the scene's routes", lambda: shows(self.driver, 1, "Input 2")
                 and shows(self.driver, 3, "Input 4"))
        self.assertEqual(self.rig.sim.received()[before:], ["SW 00 01L", "SW 02 03L"])
        wait_for("the scene pressed", lambda: read_page(self.driver)["scenes"] ==
                 [{"text": "Film night", "pressed": "true"}])
        self.route_over_http(1, 1)
        wait_for("the scene no longer pressed", lambda: read_page(self.driver)["scenes"] ==
                 [{"text": "Film night", "pressed": "false"}])
        status, _, _ = self.rig.service.request("DELETE", "/api/v1/scenes/Film%20night")
        self.assertEqual(status, 204)
        wait_for("no scenes", lambda: read_page(self.driver)["scenesHidden"])


class LabelsTest(BrowserCase):
    def open_names(self):
        self.driver.find_element(By.ID, "names-open").click()
        wait_for("the names panel", lambda: self.driver.find_element(By.ID, "names")
                 .is_displayed())

    def fill_names(self, values):
        self.open_names()
        for name, value in values.items():
            field = self.driver.find_element(By.NAME, name)
            field.clear()
            field.send_keys(value)
        self.driver.find_element(By.CSS_SELECTOR, "#names-form button[type=submit]").click()

    def names_sent(self):
        """The PUTs of labels the page made since the last call, from the browser's log."""
        return [url for url in harness.requested_urls(self.driver)
                if url.endswith("/api/v1/labels")]

    def test_a_label_is_as_long_as_the_service_counts_it(self):
        # Characters are code points, as the service counts them: "é" is one UTF-16 unit and two
        # bytes, "🎬" two UTF-16 units and four bytes. Typed where ChromeDriver can type it.
        cases = [("é" * 40, True, True), ("🎬" * 40, False, True),
                 ("é" * 41, True, False), ("🎬" * 41, False, False), ("a🎬" * 21, False, False)]
        open_page(self.driver, self.rig.service)
        for text, typed, taken in cases:
            with self.subTest(text=text):
                self.driver.get_log("performance")
                if typed:
                    self.fill_names({"in2": text})
                else:
                    self.open_names()
                    self.driver.execute_script("""
                      const field = document.querySelector('[name=in2]');
                      field.value = arguments[0];
                      field.form.requestSubmit();""", text)
                if taken:
                    wait_for("the panel closed", lambda: not self.driver.find_element(
                        By.ID, "names").is_displayed())
                    self.assertEqual(self.rig.service.state()["labels"]["inputs"]["2"], text)
                    continue
                # Refused by the page itself, in the words the service has for the same label.
                status, _, body = self.rig.service.request(
                    "PUT", "/api/v1/labels", {"inputs": {"2": text}})
                self.assertEqual(status, 400)
                expected = json.loads(body)["error"]
                self.assertEqual(expected, "the label of input 2 must be 1 to 40 characters, "
                                 f"not {len(text)}")
                message = wait_for("the page's message", lambda: self.driver.find_element(
                    By.ID, "names-msg").text)
                self.assertEqual(message, expected)
                field = self.driver.find_element(By.NAME, "in2")
                self.assertEqual(field.get_attribute("value"), text)
                self.assertEqual(field.get_attribute("aria-invalid"), "true")
                self.assertEqual(self.driver.switch_to.active_element, field)
                self.assertEqual(self.names_sent(), [])
                self.driver.find_element(By.ID, "names-cancel").click()
        status, _, body = self.rig.service.request("PUT", "/api/v1/labels", {})
        self.assertEqual(status, 200, body)

    def test_names_edited_on_one_page_show_on_the_other(self):
        first, second = self.second_window()
        self.driver.switch_to.window(first)
        open_page(self.driver, self.rig.service)
        self.route_over_http(1, 3)
        self.fill_names({"in3": "Blu-ray", "out1": "Projector"})
        wait_for("the panel closed", lambda: not self.driver.find_element(By.ID, "names")
                 .is_displayed())
        for window in (first, second):
            self.driver.switch_to.window(window)
            wait_for("the new names", lambda: shows(self.driver, 1, "Blu-ray")
                     and read_page(self.driver)["cards"][0]["title"] == "Projector")
        labels = self.rig.service.state()["labels"]
        self.assertEqual(labels["inputs"], dict(DEFAULT_INPUTS, **{"3": "Blu-ray"}))
        self.assertEqual(labels["outputs"]["1"], "Projector")

    def test_a_name_the_service_refuses_shows_its_message(self):
        open_page(self.driver, self.rig.service)
        # Forty characters of two bytes each are forty, on the page and in the service.
        self.fill_names({"in2": "é" * 40})
        wait_for("the panel closed", lambda: not self.driver.find_element(By.ID, "names")
                 .is_displayed())
        self.assertEqual(self.rig.service.state()["labels"]["inputs"]["2"], "é" * 40)
        # Two inputs of one name could not be told apart where an input is chosen by its name.
        self.fill_names({"in3": "Input 1"})
        message = wait_for("the service's message", lambda: self.driver.find_element(
            By.ID, "names-msg").text)
        self.assertIn('the label of input 3 "Input 1" is the label of input 1 too', message)
        self.assertTrue(self.driver.find_element(By.ID, "names").is_displayed())
        self.driver.find_element(By.ID, "names-cancel").click()
        self.assertEqual(self.rig.service.state()["labels"]["inputs"]["3"], "Input 3")
        status, _, body = self.rig.service.request("PUT", "/api/v1/labels", {})
        self.assertEqual(status, 200, body)


class LocksTest(BrowserCase):
    """The browser is owner 127.0.0.1; the API from 127.0.0.2 is another owner."""

    def setUp(self):
        super().setUp()
        self.put_locks({str(output): "force" for output in range(1, 5)})

    def locks_seen_from(self, source):
        status, _, body = self.rig.service.request("GET", "/api/v1/locks", source=source)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def force_dialog(self):
        return self.driver.find_element(By.ID, "force")

    def test_a_lock_held_elsewhere_disables_the_card_until_forced_open(self):
        open_page(self.driver, self.rig.service)
        self.put_locks({"2": "lock"}, source=OTHER)
        wait_for("output 2 locked elsewhere",
                 lambda: lock_shows(self.driver, 2, f"Locked by {OTHER}", "Force unlock"))
        for output in (1, 3, 4):
            self.assertTrue(lock_shows(self.driver, output, "", "Lock"), read_locks(self.driver))
        self.assertEqual(read_locks(self.driver)[1]["name"], "Force unlock Output 2")
        before = len(self.rig.sim.received())
        button(self.driver, 2, 3).click()
        # Cancelled, the lock stays; confirmed, it goes, and the card takes taps again.
        for confirm in (False, True):
            with self.subTest(confirm=confirm):
                lock_button(self.driver, 2).click()
                wait_for("the confirmation", lambda: self.force_dialog().is_displayed())
                self.assertEqual(self.driver.find_element(By.ID, "force-text").text,
                                 f"Output 2 is locked by {OTHER}. "
                                 "After a force unlock anyone can switch it.")
                self.driver.find_element(
                    By.CSS_SELECTOR, "#force-form button[type=submit]" if confirm
                    else "#force-cancel").click()
                wait_for("the confirmation closed", lambda: not self.force_dialog().is_displayed())
                if confirm:
                    wait_for("output 2 open", lambda: lock_shows(self.driver, 2, "", "Lock"))
                    self.assertIsNone(self.locks_seen_from(OTHER)["2"])
                else:
                    self.assertEqual(self.locks_seen_from(OTHER)["2"],
                                     {"by": OTHER, "yours": True})
                    self.assertTrue(lock_shows(self.driver, 2, f"Locked by {OTHER}",
                                               "Force unlock"))
        self.assertEqual(self.rig.sim.received()[before:], [])
        button(self.driver, 2, 3).click()
        wait_for("input 3 on output 2", lambda: shows(self.driver, 2, "Input 3"))
        self.assertEqual(self.rig.sim.received()[before:], ["SW 01 02L"])

    def test_the_page_locks_for_its_own_address(self):
        first, second = self.second_window()
        self.driver.switch_to.window(first)
        open_page(self.driver, self.rig.service)
        lock_button(self.driver, 1).click()
        wait_for("output 1 locked here", lambda: lock_shows(self.driver, 1, "Locked by you",
                                                            "Unlock"))
        self.assertEqual(read_locks(self.driver)[0]["name"], "Unlock Output 1")
        self.assertEqual(self.locks_seen_from(OTHER)["1"], {"by": "127.0.0.1", "yours": False})
        # Another page of the same address is the same owner.
        self.driver.switch_to.window(second)
        wait_for("output 1 locked in the second page",
                 lambda: lock_shows(self.driver, 1, "Locked by you", "Unlock"))
        status, _, body = self.rig.service.request("PUT", "/api/v1/routes", {"1": 4},
                                                   source=OTHER)
        self.assertEqual(status, 423)
        self.assertEqual(json.loads(body), {"error": "output 1 is locked by 127.0.0.1"})
        before = len(self.rig.sim.received())
        button(self.driver, 1, 4).click()
        wait_for("input 4 on output 1", lambda: shows(self.driver, 1, "Input 4"))
        self.assertEqual(self.rig.sim.received()[before:], ["SW 00 03L"])
        # A new load knows the lock as its own from the state.
        open_page(self.driver, self.rig.service)
        wait_for("output 1 still locked here",
                 lambda: lock_shows(self.driver, 1, "Locked by you", "Unlock"))
        lock_button(self.driver, 1).click()
        for window in (second, first):
            self.driver.switch_to.window(window)
            wait_for("output 1 open", lambda: lock_shows(self.driver, 1, "", "Lock"))
        self.assertIsNone(self.locks_seen_from(OTHER)["1"])

    def test_the_confirmation_closes_when_the_lock_goes_by_itself(self):
        open_page(self.driver, self.rig.service)
        self.put_locks({"4": "lock"}, source=OTHER)
        wait_for("output 4 locked elsewhere",
                 lambda: lock_shows(self.driver, 4, f"Locked by {OTHER}", "Force unlock"))
        lock_button(self.driver, 4).click()
        wait_for("the confirmation", lambda: self.force_dialog().is_displayed())
        self.put_locks({"4": "unlock"}, source=OTHER)
        wait_for("the confirmation closed", lambda: not self.force_dialog().is_displayed())
        self.assertTrue(lock_shows(self.driver, 4, "", "Lock"))

    def test_a_refusal_shows_the_services_message(self):
        # The page does not hear of the lock, so it tries and the service refuses.
        added = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                            {"source": DROP_LOCK_EVENTS})
        try:
            open_page(self.driver, self.rig.service)
            self.put_locks({"3": "lock"}, source=OTHER)
            before = len(self.rig.sim.received())
            for what, control in [("a tap", lambda: button(self.driver, 3, 2)),
                                  ("a lock", lambda: lock_button(self.driver, 3))]:
                with self.subTest(what=what):
                    self.driver.execute_script(
                        "document.querySelectorAll('#outputs .msg')[2].textContent = ''")
                    control().click()
                    message = wait_for("the refusal",
                                       lambda: read_page(self.driver)["cards"][2]["message"])
                    self.assertEqual(message, f"output 3 is locked by {OTHER}")
            self.assertEqual(self.rig.sim.received()[before:], [])
            self.assertEqual(self.locks_seen_from(OTHER)["3"], {"by": OTHER, "yours": True})
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                        {"identifier": added["identifier"]})


class HistoryTest(BrowserCase):
    def history(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#history li')].map(li => li.textContent)")

    def newest(self, start):
        shown = self.history()
        return bool(shown) and shown[0].startswith(start)

    def test_the_last_changes_show_who_made_them_and_follow_every_change(self):
        # Whatever the emulator showed at first, the second of these is a change.
        self.route_over_http(1, 2)
        self.route_over_http(1, 1)
        open_page(self.driver, self.rig.service)
        wait_for("the history", lambda: self.newest("Output 1 to Input 1, "))
        self.assertRegex(self.history()[0], r"^Output 1 to Input 1, \d\d:\d\d, api 127\.0\.0\.1$")
        button(self.driver, 1, 3).click()
        wait_for("the tap in the history", lambda: self.newest("Output 1 to Input 3, "))
        self.assertRegex(self.history()[0], r", page 127\.0\.0\.1$")
        status, _, body = self.rig.service.request("PUT", "/api/v1/labels",
                                                   {"inputs": {"3": "Blu-ray"}})
        self.assertEqual(status, 200, body)
        wait_for("the label in the history", lambda: self.newest("Input 3 named Blu-ray, "))
        # What came before is named as the ports are named now.
        self.assertTrue(self.history()[1].startswith("Output 1 to Blu-ray, "), self.history())
        for n in range(6):
            self.route_over_http(4, n % 4 + 1)
        wait_for("the last route", lambda: self.newest("Output 4 to Input 2, "))
        self.assertEqual(len(self.history()), 5)


class OfflineTest(BrowserCase):
    def banner(self):
        return read_page(self.driver)["banner"]

    def test_the_banner_follows_the_switch_and_fresh_routes_show_after(self):
        open_page(self.driver, self.rig.service)
        self.route_over_http(2, 4)
        wait_for("input 4 on output 2", lambda: shows(self.driver, 2, "Input 4"))
        self.assertEqual(self.banner(), "")
        self.rig.sim.stop()
        wait_for("the switch's banner", lambda: "switch is offline" in self.banner())
        button(self.driver, 2, 1).click()
        message = wait_for("the refusal", lambda: read_page(self.driver)["cards"][1]["message"])
        self.assertEqual(message, "route 2 1: the switch is offline")
        # A new emulator has its routes as at power-on: output 2 shows input 2 again.
        self.rig.sim.start()
        wait_for("no banner", lambda: self.banner() == "", timeout=20)
        for output in range(1, 5):
            wait_for(f"output {output} as at power-on",
                     lambda: shows(self.driver, output, f"Input {output}"))

    def test_the_page_comes_back_by_itself_with_the_service(self):
        open_page(self.driver, self.rig.service)
        self.route_over_http(3, 2)
        wait_for("input 2 on output 3", lambda: shows(self.driver, 3, "Input 2"))
        self.rig.service.stop()
        wait_for("the service's banner", lambda: "service is not answering" in self.banner())
        # Changed while the page cannot see it: only fresh routes show it.
        self.route_over_sim_alone(3, 4)
        self.rig.service.start()
        wait_for("no banner", lambda: self.banner() == "", timeout=20)
        wait_for("the route made while away", lambda: shows(self.driver, 3, "Input 4"))

    def route_over_sim_alone(self, output, input_number):
        """Routes with korvexctl on the emulator's own line, korvexd being away."""
        subprocess.run([os.path.join(harness.BUILD, "korvexctl"), "--port", self.rig.sim.link,
                        "route", str(output), str(input_number)],
                       check=True, timeout=20, stdout=subprocess.DEVNULL)


class TokenTest(BrowserCase):
    token = "room-7-secret-4e7Q"

    def login(self):
        return self.driver.find_element(By.ID, "login")

    def sign_in(self, token):
        field = self.driver.find_element(By.ID, "token")
        field.clear()
        field.send_keys(token)
        self.driver.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()

    def test_the_page_asks_once_refuses_a_wrong_token_and_takes_the_right_one(self):
        status, _, _ = self.rig.service.request("GET", "/", headers={"Authorization": ""})
        self.assertEqual(status, 200)
        status, _, _ = self.rig.service.request("GET", "/api/v1/state",
                                                headers={"Authorization": ""})
        self.assertEqual(status, 401)
        self.driver.get(self.rig.service.url)
        wait_for("the prompt", lambda: self.login().is_displayed())
        self.sign_in("not-the-token")
        message = wait_for("the refusal", lambda: self.driver.find_element(
            By.ID, "login-msg").text)
        self.assertEqual(message, "Not signed in: wrong token.")
        self.assertTrue(self.login().is_displayed())
        self.assertEqual(read_page(self.driver)["cards"], [])
        self.sign_in(self.token)
        wait_for("the route buttons", lambda: len(read_page(self.driver)["cards"]) == 4)
        self.assertFalse(self.login().is_displayed())
        cookie = self.driver.get_cookie("korvex_token")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.assertNotIn("korvex_token", self.driver.execute_script("return document.cookie"))
        # Live through the cookie: a route over HTTP shows.
        self.route_over_http(2, 3)
        wait_for("input 3 on output 2", lambda: shows(self.driver, 2, "Input 3"))
        # Asked once: a new load goes straight to the buttons.
        open_page(self.driver, self.rig.service)
        self.assertFalse(self.login().is_displayed())

    def renew_token(self, token):
        """Writes `token` to the token file and has korvexd read it again."""
        def read_again():
            return sum("the tokens were read again" in line for line in self.rig.service.lines)
        before = read_again()
        with open(os.path.join(self.rig.folder, "token"), "w", encoding="ascii") as out:
            out.write(token + "\n")
        self.rig.service.process.send_signal(signal.SIGHUP)
        wait_for("the token read again", lambda: read_again() > before)
        self.rig.service.token = token

    def test_a_token_read_again_closes_the_pages_stream_and_asks_again(self):
        self.driver.delete_all_cookies()
        self.driver.get(self.rig.service.url)
        wait_for("the prompt", lambda: self.login().is_displayed())
        self.sign_in(self.token)
        wait_for("the route buttons", lambda: len(read_page(self.driver)["cards"]) == 4)
        renewed = "room-7-renewed-9Zk2"
        before = len(self.rig.sim.received())
        self.renew_token(renewed)
        try:
            # The stream of the old token is closed: the page asks before anyone taps.
            wait_for("the prompt again", lambda: self.login().is_displayed())
            self.assertEqual(self.rig.sim.received()[before:], [])
            self.sign_in(renewed)
            wait_for("the prompt gone", lambda: not self.login().is_displayed())
            button(self.driver, 1, 4).click()
            wait_for("input 4 on output 1", lambda: shows(self.driver, 1, "Input 4"))
        finally:
            self.renew_token(self.token)
            self.driver.delete_all_cookies()


# Per button of the page: where it is and whether it is disabled; and the header's role.
READ_ROLE = """
const where = b => b.closest('.card') ? 'output ' + b.closest('.card').querySelector('h2').id
    .slice('output-'.length) : b.id || 'scene ' + b.textContent;
const role = document.getElementById('role');
return {
  role: role.hidden ? '' : role.textContent,
  buttons: [...document.querySelectorAll('header button, #scenes button, #outputs button')]
    .map(b => [where(b), b.disabled]),
};
"""


class RolesTest(BrowserCase):
    """What a token's role lets the page offer: a view token disables every button and says
    "View only"; a token for some outputs taps only their cards; names only for admin. Checked
    with axe in both schemes. The admin token is the --token-file's; the others are in a
    tokens file beside it."""

    token = "room-7-admin-4e7Q-xx"
    VIEW = "room-7-lobby-view-77"
    SCOPED = "room-7-wall-12-9Zk2"

    @classmethod
    def setUpClass(cls):
        cls.tokens = tempfile.mkdtemp(prefix="korvex-page-tokens-")
        path = os.path.join(cls.tokens, "tokens")
        with open(path, "w", encoding="ascii") as out:
            out.write(f"lobby view {cls.VIEW}\nwall-12 control:1,2 {cls.SCOPED}\n")
        cls.options = ("--tokens-file", path)
        super().setUpClass()
        status, _, body = cls.rig.service.request("PUT", "/api/v1/scenes/Mine",
                                                  {"1": 2, "2": 2})
        assert status == 200, body
        status, _, body = cls.rig.service.request("PUT", "/api/v1/scenes/All",
                                                  {"1": 1, "2": 1, "3": 1, "4": 1})
        assert status == 200, body

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            shutil.rmtree(cls.tokens, ignore_errors=True)

    def signed_in(self, token):
        """The page signed in with `token`, its buttons and scenes drawn."""
        self.driver.delete_all_cookies()
        self.driver.get(self.rig.service.url)
        login = self.driver.find_element(By.ID, "login")
        wait_for("the prompt", login.is_displayed)
        self.driver.find_element(By.ID, "token").send_keys(token)
        self.driver.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait_for("the buttons and scenes", lambda: len(read_page(self.driver)["cards"]) == 4
                 and len(read_page(self.driver)["scenes"]) == 2)
        return self.driver.execute_script(READ_ROLE)

    def assert_axe_finds_nothing(self):
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                self.assertEqual(axe_violations(self.driver), [])
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def test_a_view_token_disables_every_button_and_says_view_only(self):
        shown = self.signed_in(self.VIEW)
        self.assertEqual(shown["role"], "View only")
        self.assertEqual(len(shown["buttons"]), 4 * 5 + 2 + 2)
        self.assertEqual([where for where, disabled in shown["buttons"] if not disabled], [])
        self.assert_axe_finds_nothing()

    def test_a_token_of_some_outputs_taps_only_their_cards(self):
        shown = self.signed_in(self.SCOPED)
        self.assertEqual(shown["role"], "Control of outputs 1, 2")
        enabled = sorted({where for where, disabled in shown["buttons"] if not disabled})
        self.assertEqual(enabled, ["output 1", "output 2", "read", "scene Mine"])
        self.assert_axe_finds_nothing()
        before = len(self.rig.sim.received())
        button(self.driver, 2, 4).click()
        wait_for("input 4 on output 2", lambda: shows(self.driver, 2, "Input 4"))
        self.assertEqual(self.rig.sim.received()[before:], ["SW 01 03L"])

    def test_the_admin_token_may_do_everything(self):
        shown = self.signed_in(self.token)
        self.assertEqual(shown["role"], "")
        self.assertEqual([where for where, disabled in shown["buttons"] if disabled], [])


class MessagesTest(BrowserCase):
    """Every failure a tap can meet, in the service's words where the service answered: the
    switch that does not acknowledge, the switch offline for a scene and for "Read routes", and
    the service itself away."""

    sim_options = ("--no-ack",)
    options = ("--timeout", "500")

    def message(self, element):
        return self.driver.find_element(By.ID, element).text

    def test_a_route_the_switch_does_not_acknowledge_says_so_and_waits_no_more(self):
        open_page(self.driver, self.rig.service)
        button(self.driver, 1, 2).click()
        message = wait_for("the card's message",
                           lambda: read_page(self.driver)["cards"][0]["message"])
        self.assertEqual(message, "route 1 2: no answer within 500 ms")
        busy = [b["busy"] for b in read_page(self.driver)["cards"][0]["buttons"]]
        self.assertEqual(busy, [None] * 4)
        # The next tap starts clean: the old message goes at once, and its own comes after.
        button(self.driver, 1, 3).click()
        self.assertEqual(read_page(self.driver)["cards"][0]["message"], "")
        wait_for("the next tap's message", lambda: read_page(self.driver)["cards"][0]["message"]
                 == "route 1 3: no answer within 500 ms")

    def test_with_the_switch_offline_a_scene_and_read_routes_say_why(self):
        status, _, body = self.rig.service.request("PUT", "/api/v1/scenes/Quiz", {"2": 3})
        self.assertEqual(status, 200, body)
        open_page(self.driver, self.rig.service)
        wait_for("the scene's button", lambda: read_page(self.driver)["scenes"])
        self.rig.sim.stop()
        try:
            wait_for("the switch's banner", lambda: read_page(self.driver)["banner"] ==
                     "The switch is offline. The service is trying to reach it again.")
            self.driver.find_element(By.CSS_SELECTOR, "#scenes button").click()
            self.assertEqual(wait_for("the scene's message",
                                      lambda: self.message("scenes-msg")),
                             "route 2 3: the switch is offline")
            self.driver.find_element(By.ID, "read").click()
            self.assertEqual(wait_for("the read's message", lambda: self.message("tools-msg")),
                             "read routes: the switch is offline")
        finally:
            self.rig.sim.start()
        wait_for("no banner", lambda: read_page(self.driver)["banner"] == "", timeout=20)
        self.driver.find_element(By.ID, "read").click()
        wait_for("the read's message gone", lambda: self.message("tools-msg") == "")

    def test_a_tap_while_the_service_is_away_says_it_did_not_answer(self):
        open_page(self.driver, self.rig.service)
        self.rig.service.stop()
        try:
            wait_for("the service's banner", lambda: read_page(self.driver)["banner"] ==
                     "The service is not answering. The page tries again by itself.")
            button(self.driver, 3, 1).click()
            self.assertEqual(wait_for("the card's message",
                                      lambda: read_page(self.driver)["cards"][2]["message"]),
                             "The service did not answer.")
        finally:
            self.rig.service.start()
        wait_for("no banner", lambda: read_page(self.driver)["banner"] == "", timeout=20)


class AccessibilityTest(BrowserCase):
    """axe-core finds nothing, in both schemes, on the page and with the names panel or the
    force unlock's confirmation open; from 360 to 1920 px every button is at least 48 px and
    nothing runs off the side. One output is locked elsewhere, one by the browser."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for output, source in [("1", OTHER), ("2", "127.0.0.1")]:
            status, _, body = cls.rig.service.request("PUT", "/api/v1/locks", {output: "lock"},
                                                      source=source)
            assert status == 200, body

    def set_scheme(self, scheme):
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def axe(self):
        return axe_violations(self.driver)

    def tearDown(self):
        self.set_scheme("")
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_axe_finds_no_violation(self):
        status, _, body = self.rig.service.request("PUT", "/api/v1/scenes/All%20on%201",
                                                   {"1": 1, "2": 1, "3": 1, "4": 1})
        self.assertEqual(status, 200, body)
        for scheme in ("light", "dark"):
            for panel in ("page", "names panel", "confirmation"):
                with self.subTest(scheme=scheme, panel=panel):
                    self.set_scheme(scheme)
                    open_page(self.driver, self.rig.service)
                    wait_for("the scene", lambda: read_page(self.driver)["scenes"])
                    opener, dialog = {"page": (None, None),
                                      "names panel": ("#names-open", "names"),
                                      "confirmation": ("#outputs button.lock", "force")}[panel]
                    if opener:
                        self.driver.find_element(By.CSS_SELECTOR, opener).click()
                        wait_for("the panel", lambda: self.driver.find_element(
                            By.ID, dialog).is_displayed())
                    self.assertEqual(self.axe(), [])

    def test_every_width_has_big_buttons_and_no_sideways_scrolling(self):
        for width, height in [(360, 740), (390, 844), (768, 1024), (1024, 768), (1920, 1080)]:
            with self.subTest(width=width):
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1,
                    "mobile": width < 800})
                open_page(self.driver, self.rig.service)
                sizes = self.driver.execute_script("""
                  return {
                    overflow: document.documentElement.scrollWidth - innerWidth,
                    buttons: [...document.querySelectorAll('button')]
                      .filter(b => b.offsetParent)
                      .map(b => [b.getBoundingClientRect().width,
                                 b.getBoundingClientRect().height]),
                  };""")
                self.assertLessEqual(sizes["overflow"], 0)
                self.assertGreaterEqual(len(sizes["buttons"]), 22)
                for button_size in sizes["buttons"]:
                    self.assertGreaterEqual(min(button_size), 48, button_size)


class SchedulesTest(BrowserCase):
    """The schedules' section: one added, edited, disabled, enabled and deleted from the page, by
    keyboard; each with its next run in the room's time (the service's zone, not the browser's);
    axe finds nothing with the section filled and with the schedule dialog open."""

    options = ("--time-zone", "Pacific/Auckland")

    def items(self):
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#schedules li')].map(li => li.textContent)")

    def field(self, name):
        return self.driver.find_element(By.CSS_SELECTOR, f"#schedule-form [name='{name}']")

    def choice(self, name, value):
        return self.driver.find_element(
            By.CSS_SELECTOR, f"#schedule-form [name='{name}'][value='{value}']")

    def test_a_schedule_is_added_edited_disabled_and_deleted_from_the_page(self):
        open_page(self.driver, self.rig.service)
        wait_for("the section", lambda: self.driver.find_element(By.ID, "schedules-area")
                 .is_displayed())
        add = self.driver.find_element(By.ID, "schedule-add")
        add.send_keys(Keys.ENTER)
        wait_for("the dialog", lambda: self.driver.find_element(By.ID, "schedule").is_displayed())
        # The name field has the focus first, as in every dialog of the page.
        self.driver.switch_to.active_element.send_keys("Morning cue")
        self.field("at").send_keys("0715")
        self.choice("action", "routes").send_keys(Keys.SPACE)
        Select(self.field("route1")).select_by_value("2")
        self.field("late").clear()
        self.field("late").send_keys("30")
        self.field("name").submit()
        wait_for("the schedule", lambda: self.items())
        status, _, body = self.rig.service.request("GET", "/api/v1/schedules")
        self.assertEqual(status, 200)
        schedule = json.loads(body)["schedules"]["Morning cue"]
        self.assertEqual(schedule["at"], "07:15")
        self.assertEqual(schedule["days"], ["mon", "tue", "wed", "thu", "fri"])
        self.assertEqual(schedule["routes"], {"1": 2})
        self.assertEqual(schedule["late"], 30)
        # The next run as the room's clock shows it, from the service's own offset.
        day = schedule["next"][:10]
        self.assertTrue(schedule["next"].endswith("+13:00") or schedule["next"].endswith("+12:00"))
        self.assertIn("Next: ", self.items()[0])
        self.assertIn(f" {int(day[8:10])} ", self.items()[0])
        self.assertIn(" 07:15.", self.items()[0])
        self.assertIn("Times in Pacific/Auckland.",
                      self.driver.find_element(By.ID, "schedules-zone").text)

        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Disable Morning cue']").send_keys(
            Keys.ENTER)
        wait_for("disabled", lambda: "Disabled." in self.items()[0])
        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Enable Morning cue']").click()
        wait_for("enabled", lambda: "Next: " in self.items()[0])

        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Edit Morning cue']").click()
        wait_for("the dialog", lambda: self.driver.find_element(By.ID, "schedule").is_displayed())
        self.field("sat").send_keys(Keys.SPACE)
        self.field("name").submit()
        wait_for("saturday", lambda: "Sat" in self.items()[0])

        # A refusal is said in the dialog, in the service's words, and nothing changes.
        self.driver.find_element(By.ID, "schedule-add").click()
        self.field("name").send_keys("holiday")
        self.choice("repeat", "date").send_keys(Keys.SPACE)
        Select(self.field("route2")).select_by_value("3")
        self.driver.execute_script(
            "document.querySelector(\"#schedule-form [name='date']\").value = '2020-01-01'")
        self.field("name").submit()
        wait_for("the refusal", lambda: self.driver.find_element(By.ID, "schedule-msg").text)
        refusal = self.driver.find_element(By.ID, "schedule-msg").text
        self.assertTrue(refusal.startswith("date:"), refusal)
        self.driver.find_element(By.ID, "schedule-cancel").click()
        self.assertEqual(len(self.items()), 1)

        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Delete Morning cue']").click()
        wait_for("none", lambda: not self.items())
        self.assertTrue(self.driver.find_element(By.ID, "schedules-none").is_displayed())

    def test_axe_finds_no_violation_in_the_section_and_its_dialog(self):
        status, _, body = self.rig.service.request(
            "PUT", "/api/v1/schedules/evening",
            {"at": "22:00", "days": ["mon", "tue", "wed", "thu", "fri", "sat", "sun"],
             "routes": {"1": 4, "2": 4}})
        self.assertEqual(status, 200, body)
        open_page(self.driver, self.rig.service)
        wait_for("the schedule", lambda: self.items())
        self.assertEqual(AccessibilityTest.axe(self), [])
        self.driver.execute_script("document.getElementById('schedules-area').scrollIntoView()")
        self.driver.save_screenshot(os.path.join(harness.BUILD, "page-schedules.png"))
        self.driver.find_element(By.CSS_SELECTOR, "[aria-label='Edit evening']").click()
        wait_for("the dialog", lambda: self.driver.find_element(By.ID, "schedule").is_displayed())
        self.assertEqual(AccessibilityTest.axe(self), [])
        self.driver.save_screenshot(os.path.join(harness.BUILD, "page-schedule-dialog.png"))


class NetworkTest(BrowserCase):
    def test_nothing_is_asked_of_another_host(self):
        self.driver.get_log("performance")
        open_page(self.driver, self.rig.service)
        button(self.driver, 1, 2).click()
        wait_for("input 2 on output 1", lambda: shows(self.driver, 1, "Input 2"))
        self.driver.find_element(By.ID, "names-open").click()
        origin = f"http://127.0.0.1:{self.rig.service.port}/"
        entries = self.driver.execute_script("""
          return performance.getEntriesByType('navigation').concat(
            performance.getEntriesByType('resource')).map(e => e.name)""")
        # The browser's own pages (the first tab's chrome://) are no requests to a host.
        logged = [url for url in harness.requested_urls(self.driver)
                  if not url.startswith(("chrome:", "about:", "data:", "blob:"))]
        for url in logged:
            self.assertTrue(url.startswith(origin), url)
        for url in entries:
            self.assertTrue(url.startswith(origin), url)
        # The log saw the page's own requests, so that an empty one passes nothing.
        self.assertIn(origin, logged)
        self.assertIn(origin + "api/v1/events", logged)
        self.assertIn(origin + "api/v1/routes", logged)

    def test_what_the_browser_loads_fits_the_budget(self):
        open_page(self.driver, self.rig.service)
        loaded = self.driver.execute_script("""
          return performance.getEntriesByType('navigation').concat(
              performance.getEntriesByType('resource'))
            .filter(e => !new URL(e.name).pathname.startsWith('/api/'))
            .map(e => [new URL(e.name).pathname, e.decodedBodySize])""")
        paths = {path for path, _ in loaded}
        self.assertTrue({"/", "/style.css", "/main.js", "/api.js", "/view.js"} <= paths, paths)
        self.assertLess(sum(size for _, size in loaded), PAGE_BUDGET)


if __name__ == "__main__":
    unittest.main(verbosity=2)
