"""A building cut off from the campus: its rooms go on working from their API and line share,
the other buildings see nothing of it meanwhile, and once healed the campus broker holds every
room's true state again. Built in network namespaces of its own (root only)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import campus  # noqa: E402
from campus import wait_for  # noqa: E402

# The bridge's keep-alive (5 s) finds the cut link dead, its retries (up to 5 s apart) find it
# back: the campus catches up well within this.
HEAL_BOUND = 60.0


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

            site.heal(1)
            wait_for("the campus holding the cut room's true routes",
                     lambda: routes(site.campus_fleet()["b1-room1"]) ==
                     {"1": 3, "2": 3, "3": 3, "4": 4}, timeout=HEAL_BOUND)
            held = site.campus_fleet()
            for name in site.rooms:
                self.assertTrue(held[name]["online"], name)
            self.assertEqual(routes(site.building_fleet(2)["b1-room1"])["1"], 3)


if __name__ == "__main__":
    why = campus.missing()
    if why:
        print(f"campus test skipped: {why}")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
