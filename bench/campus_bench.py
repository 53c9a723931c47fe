"""Figures of a campus on bridged brokers, in network namespaces of its own (root only): 3
buildings of 50 rooms each by default, each building its own mosquitto bridged to the campus
broker. After a cut of one building from the campus (30 s) during which every room of it
routes, from the heal to the campus broker holding every room's true routes and status. Before
the cut, a group scene to every room, published at the campus: from the publish to each room's
outcome there, median and p99 over the rooms.

    /usr/bin/python3 bench/campus_bench.py [--buildings N] [--rooms N] [--cut-seconds S]
                                           [--smoke]

--smoke runs 2 buildings of 2 rooms with a cut of a few seconds, to check that it still runs."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "campus"))
import campus  # noqa: E402
from campus import wait_for  # noqa: E402


def routes(room):
    return {output: route and route["input"] for output, route in room["routes"].items()}


def figure(name, value, note):
    print(f"campus {name:<40} {value:<10} {note}")


def group_scene(site, total):
    """A scene to the group every room is in, published once at the campus; each room's
    outcome is timed where it arrives, at the campus broker."""
    for room in site.rooms.values():
        status, body = room.request("PUT", "/api/v1/scenes/Lecture", {"1": 2, "2": 2})
        if status != 200:
            raise AssertionError(f"{room.name} refused the scene: {body}")
    listener = subprocess.Popen(
        ["ip", "netns", "exec", site.campus_ns, "mosquitto_sub", "-h", campus.CAMPUS_ADDRESS,
         "-V", "mqttv5", "-t", f"{campus.PREFIX}/+/result", "-F", "%U %t %p",
         "-C", str(total), "-W", "120"],
        stdout=subprocess.PIPE, text=True)
    time.sleep(1.0)  # the subscription made before the publish
    sent = time.time()
    campus.run("ip", "netns", "exec", site.campus_ns, "mosquitto_pub", "-h",
               campus.CAMPUS_ADDRESS, "-V", "mqttv5", "-q", "1", "-D", "publish",
               "message-expiry-interval", "60", "-t", "korvex/groups/lecture/scene/set",
               "-m", "Lecture")
    out, _ = listener.communicate(timeout=150)
    times, outcomes = [], {}
    for line in out.splitlines():
        stamp, topic, payload = line.split(" ", 2)
        times.append(float(stamp) - sent)
        outcome = json.loads(payload)["outcome"]
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
    if outcomes != {"done": total}:
        raise AssertionError(f"the group scene's outcomes: {outcomes} of {total} rooms")
    times.sort()
    figure(f"group scene to {total} rooms: median", f"{statistics.median(times) * 1000:.0f} ms",
           "from the publish at the campus to a room's outcome there")
    figure(f"group scene to {total} rooms: p99",
           f"{times[min(len(times) - 1, int(len(times) * 0.99))] * 1000:.0f} ms",
           f"the last of them after {times[-1] * 1000:.0f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--buildings", type=int, default=3)
    parser.add_argument("--rooms", type=int, default=50)
    parser.add_argument("--cut-seconds", type=float, default=30.0)
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    if options.smoke:
        options.buildings, options.rooms, options.cut_seconds = 2, 2, 8.0
    why = campus.missing()
    if why:
        print(f"campus bench skipped: {why}")
        return 77
    total = options.buildings * options.rooms
    started = time.monotonic()
    with campus.Campus(options.buildings, options.rooms) as site:
        wait_for(f"all {total} rooms online at the campus",
                 lambda: sum(bool(room["online"]) for room in site.campus_fleet().values())
                 == total, timeout=120)
        figure(f"{total} rooms online at the campus", f"{time.monotonic() - started:.1f} s",
               f"from the first start to the campus broker holding every room online; "
               f"{options.buildings} buildings of {options.rooms}")

        group_scene(site, total)

        cut_rooms = site.building_rooms(1)
        attempts = site.bridge_attempts(1)
        site.cut(1)
        cut_at = time.monotonic()
        wait_for("the building's bridge to notice the cut",
                 lambda: site.bridge_attempts(1) > attempts, timeout=120)
        noticed = time.monotonic() - cut_at
        for index, room in enumerate(cut_rooms):
            status, body = room.request("PUT", "/api/v1/routes", {"1": 2 + index % 3})
            if status != 200:
                raise AssertionError(f"{room.name} refused its route while cut: {body}")
        truth = {room.name: routes(site.building_fleet(1)[room.name]) for room in cut_rooms}
        time.sleep(max(0.0, options.cut_seconds - (time.monotonic() - cut_at)))

        site.heal(1)
        healed_at = time.monotonic()
        looks = []

        def caught_up():
            look = time.monotonic()
            held = site.campus_fleet()
            looks.append(time.monotonic() - look)
            return all(name in held and held[name]["online"] and routes(held[name]) == true
                       for name, true in truth.items())

        wait_for("the campus holding every cut room's true state", caught_up, timeout=120,
                 every=0.1)
        figure(f"heal after a {options.cut_seconds:.0f} s cut: campus true",
               f"{time.monotonic() - healed_at:.2f} s",
               f"from the heal to the campus holding the true routes of all {len(cut_rooms)} "
               f"rooms routed while cut; the bridge found the link dead after {noticed:.1f} s; "
               f"one look at the campus takes {statistics.median(looks) * 1000:.0f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
