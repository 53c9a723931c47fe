#!/usr/bin/env python3
"""The page for the room against the service under it, in one run on loopback: the page's
bytes, the time from navigation to the first route buttons in a headless Chromium, and the time
from a tap to the acknowledged route on the page against an HTTP PUT of the same route.

Usage: /usr/bin/python3 bench/page_bench.py [--build DIR] [--loads N] [--taps N] [--smoke]
(Debian's python3 with python3-selenium, chromium and chromium-driver; korvexd,
korvex-switch-sim and a build of the page in DIR, default build/). --smoke: a few rounds, to
check that every figure runs; no verdicts."""

import argparse
import http.client
import json
import math
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PAGE_BUDGET = 60 * 1024
FIRST_BUTTONS_MS = 300
TAP_RATIO = 2.0
ELSEWHERE_MS = 100

# One tap in the page: from the click to the DOM that shows the route as acknowledged (the
# button pressed and no longer waiting, the card naming the input), and on to the next frame.
TAP = """
const [output, input, done] = arguments;
const card = document.querySelectorAll('#outputs .card')[output - 1];
const button = card.querySelectorAll('.inputs button')[input - 1];
let domAt = 0;
const shown = () => button.getAttribute('aria-pressed') === 'true' &&
  !button.hasAttribute('aria-busy') &&
  card.querySelector('.now').textContent === button.textContent;
const observer = new MutationObserver(() => {
  if (domAt || !shown()) return;
  domAt = performance.now();
  observer.disconnect();
  requestAnimationFrame(() => setTimeout(() => done([domAt - start, performance.now() - start])));
});
observer.observe(card, {attributes: true, subtree: true, childList: true, characterData: true});
const start = performance.now();
button.click();
"""

# The browser's own share: the same PUT by a bare fetch from the page, to its body's end.
BARE_FETCH = """
const [input, done] = arguments;
const start = performance.now();
fetch('/api/v1/routes', {method: 'PUT', headers: {'Content-Type': 'application/json'},
                         body: JSON.stringify({2: input})})
  .then(response => response.text()).then(() => done(performance.now() - start));
"""

# Watches for a route made elsewhere; the moment it shows is kept as wall-clock time, to be
# compared with the moment the PUT was sent.
ARM = """
const [output, input] = arguments;
const card = document.querySelectorAll('#outputs .card')[output - 1];
const button = card.querySelectorAll('.inputs button')[input - 1];
window.seenAt = 0;
const observer = new MutationObserver(() => {
  if (button.getAttribute('aria-pressed') !== 'true' ||
      card.querySelector('.now').textContent !== button.textContent) return;
  window.seenAt = performance.timeOrigin + performance.now();
  observer.disconnect();
});
observer.observe(card, {attributes: true, subtree: true, childList: true, characterData: true});
"""

FIRST_BUTTONS = """
const done = arguments[0];
const look = () => {
  const mark = performance.getEntriesByName('korvex-buttons')[0];
  if (mark) done(mark.startTime); else setTimeout(look, 5);
};
look();
"""


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def row(figure, value, baseline, target, met, note):
    print(f"{figure:<36}{value:<14}{baseline:<14}{target:<16}{met:<5}{note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--loads", type=int, default=30, help="page loads (default 30)")
    parser.add_argument("--taps", type=int, default=200, help="taps and PUTs (default 200)")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    if args.smoke:
        args.loads, args.taps = 2, 4
    os.environ["KORVEX_BUILD"] = os.path.abspath(args.build)
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(ROOT, "tests", "page"))
    import harness  # pylint: disable=import-outside-toplevel

    with harness.Rig() as rig:
        driver = harness.chromium()
        try:
            service = rig.service
            # Cold loads: the cache is emptied before each, as a tablet's first visit.
            first = []
            for _ in range(args.loads):
                driver.execute_cdp_cmd("Network.clearBrowserCache", {})
                driver.get(service.url)
                first.append(driver.execute_async_script(FIRST_BUTTONS))
            loaded = driver.execute_script("""
              return performance.getEntriesByType('navigation').concat(
                  performance.getEntriesByType('resource'))
                .filter(e => !new URL(e.name).pathname.startsWith('/api/'))
                .map(e => [new URL(e.name).pathname, e.decodedBodySize])""")
            page_bytes = sum(size for _, size in loaded)

            # Taps, bare fetches and PUTs take turns, so that all see the same load of the
            # machine. Each routes output 2 to the input it does not show, so that every one
            # changes it.
            connection = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
            dom, frame, fetched, put = [], [], [], []
            for turn in range(args.taps):
                dom_ms, frame_ms = driver.execute_async_script(TAP, 2, 3 + turn % 2)
                dom.append(dom_ms)
                frame.append(frame_ms)
                fetched.append(driver.execute_async_script(BARE_FETCH, 4 - turn % 2))
                body = json.dumps({"2": 3 + turn % 2})
                start = time.perf_counter()
                connection.request("PUT", "/api/v1/routes", body=body,
                                   headers={"Content-Type": "application/json"})
                response = connection.getresponse()
                response.read()
                put.append((time.perf_counter() - start) * 1000)
                if response.status != 200:
                    raise SystemExit(f"page_bench: PUT answered {response.status}")
            # A route made elsewhere (a PUT here) on the open page: what every other page sees.
            elsewhere = []
            for turn in range(args.taps):
                driver.execute_script(ARM, 3, 1 + turn % 2)
                sent = time.time() * 1000
                connection.request("PUT", "/api/v1/routes", body=json.dumps({"3": 1 + turn % 2}),
                                   headers={"Content-Type": "application/json"})
                connection.getresponse().read()
                seen = harness.wait_for("the route on the page", lambda: driver.execute_script(
                    "return window.seenAt"), every=0.001)
                elsewhere.append(seen - sent)
            connection.close()
        finally:
            driver.quit()

    figures = {
        "bytes": page_bytes,
        "first_median": statistics.median(first), "first_p99": percentile(first, 0.99),
        "tap_median": statistics.median(dom), "tap_p99": percentile(dom, 0.99),
        "frame_median": statistics.median(frame), "frame_p99": percentile(frame, 0.99),
        "put_median": statistics.median(put), "put_p99": percentile(put, 0.99),
        "fetch_median": statistics.median(fetched), "fetch_p99": percentile(fetched, 0.99),
        "elsewhere_median": statistics.median(elsewhere),
        "elsewhere_p99": percentile(elsewhere, 0.99),
    }

    def verdict(ok):
        return "-" if args.smoke else ("yes" if ok else "NO")

    print(f"{'Figure':<36}{'Page':<14}{'Baseline':<14}{'Target':<16}{'Met':<5}Baseline is")
    row("page bytes", f"{page_bytes / 1024:.1f} KiB", "-", "< 60 KiB",
        verdict(page_bytes < PAGE_BUDGET),
        "every file the browser loads, uncompressed: " +
        ", ".join(f"{path} {size}" for path, size in loaded))
    for name in ("median", "p99"):
        value = figures[f"first_{name}"]
        row(f"first route buttons, {name}", f"{value:.1f} ms", "-", "< 300 ms",
            verdict(value < FIRST_BUTTONS_MS),
            f"navigation start to performance.mark, {args.loads} cold loads")
    for name in ("median", "p99"):
        tap, base = figures[f"tap_{name}"], figures[f"put_{name}"]
        row(f"tap to route on screen, {name}", f"{tap:.2f} ms", f"{base:.2f} ms",
            "<= 2x", verdict(tap <= TAP_RATIO * base),
            f"{tap / base:.2f}x; HTTP PUT of the same route, keep-alive; {args.taps} each; "
            f"to the next frame {figures[f'frame_{name}']:.2f} ms")
    for name in ("median", "p99"):
        value = figures[f"elsewhere_{name}"]
        row(f"route made elsewhere, {name}", f"{value:.2f} ms", "-", "< 100 ms",
            verdict(value < ELSEWHERE_MS),
            "PUT sent to the route on the open page, through the events (wall clocks)")
    for name in ("median", "p99"):
        tap, base = figures[f"tap_{name}"], figures[f"fetch_{name}"]
        row(f"tap to screen vs bare fetch, {name}", f"{tap:.2f} ms", f"{base:.2f} ms", "-", "-",
            f"{tap / base:.2f}x; the same PUT by fetch() in the page: the browser's own share")
    return 0


if __name__ == "__main__":
    sys.exit(main())
