"""A building cut off from the campus: its rooms go on working from their API and line share,
the other buildings see nothing of it meanwhile, and once healed the campus broker holds every
room's true state again. Built in network namespaces of its own (root only)."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import campus  # noqa: E402
from campus import wait_for  # noqa: E402

# The bridge's keep-alive (5 s) finds the cut link dead, its retries (up to 5 s apart) find it
# back: the campus catches up well within this.
HEAL_BOUND = 60.0
# A group command sent while a building is cut off lives this long; the cut lasts longer.
EXPIRY_SECONDS = 5


def routes(room):
    """Each output's input (None when not known), from a fleet's room."""
    return {output: route and route["input"] for output, route in room["routes"].items()}


class CutOffBuilding(unittest.TestCase):
    def test_a_cut_building_works_alone_and_the_campus_catches_up(self):
        with campus.Campus(buildings=2, rooms=2) as site:
            wait_for("every room online at the campus",
                     lambda: all((site.campus_fleet().get(name) or {}).get("online")
                                 for name in site.rooms), timeout=30)
            before = site.campus_fleet()
            inside, other = site.rooms["b1-room1"], site.rooms["b2-room1"]

            attempts = site.bridge_attempts(1)
            site.cut(1)
            # Changes made while the bridge is down, not merely delayed on a live connection.
            wait_for("the building's bridge to notice the cut",
                     lambda: site.bridge_attempts(1) > attempts, timeout=HEAL_BOUND)
            status, body = inside.request("PUT", "/api/v1/routes", {"1": 3})
            self.assertEqual(status, 200, body)
            self.assertEqual(inside.line_share("SW 01 02L"), "S0901L")
            status, body = other.request("PUT", "/api/v1/routes", {"4": 1})
            self.assertEqual(status, 200, body)

            wait_for("the building's broker holding the room's new routes",
                     lambda: routes(site.building_fleet(1)["b1-room1"])["2"] == 3, timeout=30)
            self.assertEqual(routes(site.building_fleet(1)["b1-room1"])["1"], 3)
            wait_for("the other building's change at the campus",
                     lambda: routes(site.campus_fleet()["b2-room1"])["4"] == 1, timeout=30)
            self.assertEqual(site.campus_fleet()["b1-room1"]["routes"],
                             before["b1-room1"]["routes"], "nothing crossed the cut")
            self.assertEqual(site.building_fleet(2)["b1-room1"]["routes"],
                             before["b1-room1"]["routes"], "the other building saw nothing")

            # A group command from the campus meanwhile: the rooms it reaches do it, the cut ones
            # are silent, and it expires before the link comes back.
            sent = time.monotonic()
            code, answer = site.group("lecture", "routes", "3", "2", "--expiry",
                                      str(EXPIRY_SECONDS), "--wait", "3")
            self.assertEqual(code, 1, answer)
            outcomes = {name: room["outcome"] for name, room in answer["rooms"].items()}
            self.assertEqual(outcomes, {"b1-room1": "silent", "b1-room2": "silent",
                                        "b2-room1": "done", "b2-room2": "done"})
            time.sleep(max(0.0, EXPIRY_SECONDS + 1 - (time.monotonic() - sent)))

            site.heal(1)
            # A command after the heal comes through the bridge after any it still held.
            wait_for("the healed building taking a group command from the campus",
                     lambda: site.group("b1", "routes", "4", "2", "--wait", "3")[0] == 0,
                     timeout=HEAL_BOUND, every=0.5)
            truth = {name: room.request("GET", "/api/v1/state")[1]["routes"]
                     for name, room in site.rooms.items()}
            self.assertEqual(truth["b1-room1"], {"1": 3, "2": 3, "3": 3, "4": 2},
                             "the expired command was not applied after the heal")
            self.assertEqual(truth["b1-room2"]["3"], 3)
            self.assertEqual(truth["b2-room1"]["3"], 2)
            seen = {}

            def campus_true():
                seen.update({name: routes(room) for name, room in site.campus_fleet().items()})
                return seen == truth

            try:
                wait_for("the campus holding every room's true state", campus_true,
                         timeout=HEAL_BOUND)
            except AssertionError as error:
                raise AssertionError(f"{error}: {seen} is not {truth}") from None
            held = site.campus_fleet()
            for name in site.rooms:
                self.assertTrue(held[name]["online"], name)
                self.assertEqual(held[name]["area"], f"Building {name[1]}")
                self.assertEqual(held[name]["locks"],
                                 site.building_fleet(int(name[1]))[name]["locks"], name)
            self.assertEqual(routes(site.building_fleet(2)["b1-room1"])["1"], 3)


if __name__ == "__main__":
    why = campus.missing()
    if why:
        print(f"campus test skipped: {why}")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
