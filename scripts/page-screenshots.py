#!/usr/bin/python3
"""Takes the README's pictures of the page for the room: a phone (390 x 844) and a tablet
(1024 x 768), light and dark, into docs/page-WIDTHxHEIGHT-SCHEME.png. korvexd runs on the switch
emulator with names, routes, scenes and locks of a meeting room: the projector locked by another
address (127.0.0.2), the recorder by the browser's own. Needs a build (scripts/build.sh) and
the packages of scripts/install-deps.sh."""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "page"))
os.environ.setdefault("KORVEX_BUILD", os.path.join(ROOT, "build"))
import harness  # noqa: E402

LABELS = {
    "inputs": {"1": "Blu-ray", "2": "Laptop", "3": "Camera", "4": "Signage"},
    "outputs": {"1": "Projector", "2": "Screen left", "3": "Screen right", "4": "Recorder"},
}
SCENES = {
    "Presentation": {"1": 2, "2": 2, "3": 2, "4": 2},
    "Film": {"1": 1, "2": 1, "3": 1, "4": 1},
    "Video call": {"1": 3, "2": 2, "3": 2, "4": 3},
}
ROUTES = {"1": 3, "2": 2, "3": 2, "4": 3}
# Output, and the address that locks it.
LOCKS = [("1", "127.0.0.2"), ("4", "127.0.0.1")]
SIZES = [(390, 844), (1024, 768)]


def main():
    with harness.Rig(name="meeting-room-4") as rig:
        service = rig.service
        for path, body in [("/api/v1/labels", LABELS), ("/api/v1/routes", ROUTES)] + [
                (f"/api/v1/scenes/{name.replace(' ', '%20')}", routes)
                for name, routes in SCENES.items()]:
            status, _, answer = service.request("PUT", path, body)
            if status != 200:
                raise SystemExit(f"page-screenshots: PUT {path}: {status} {answer!r}")
        for output, source in LOCKS:
            status, _, answer = service.request("PUT", "/api/v1/locks", {output: "lock"},
                                                source=source)
            if status != 200:
                raise SystemExit(f"page-screenshots: lock {output}: {status} {answer!r}")
        driver = harness.chromium()
        try:
            for width, height in SIZES:
                for scheme in ("light", "dark"):
                    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1,
                        "mobile": width < 800})
                    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                    driver.get(service.url)
                    harness.wait_for("the page", lambda: driver.execute_script(
                        "return document.querySelectorAll('#scenes button').length") == 3)
                    # No caret or focus ring in the picture.
                    driver.execute_script("document.activeElement.blur()")
                    path = os.path.join(ROOT, "docs", f"page-{width}x{height}-{scheme}.png")
                    driver.get_screenshot_as_file(path)
                    print(f"page-screenshots: {os.path.relpath(path, ROOT)}", file=sys.stderr)
        finally:
            driver.quit()


if __name__ == "__main__":
    main()
