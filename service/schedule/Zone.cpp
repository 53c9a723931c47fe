/*
 * Converts between instants and one zone's local time, with the tz library supplying the offsets,
 * and turns its failed lookups into ZoneError.
 */
#include "service/schedule/Zone.h"

namespace schedule {

Zone Zone::Named(std::string_view name) {
    try {
        return Zone(date::locate_zone(name));
    } catch (const std::runtime_error&) {
        throw ZoneError("no time zone \"" + std::string(name) +
                        "\" in the system's time zone data (an IANA name: \"Europe/Berlin\")");
    }
}

Zone Zone::System() {
    try {
        return Zone(date::current_zone());
    } catch (const std::runtime_error& error) {
        throw ZoneError(std::string("cannot tell the system's time zone (") + error.what() +
                        "): name one with --time-zone");
    }
}

date::local_days Zone::Day(Instant instant) const {
    return date::floor<date::days>(m_zone->to_local(instant));
}

Instant Zone::FirstReaching(date::local_seconds local) const {
    const date::local_info info = m_zone->get_info(local);
    switch (info.result) {
        case date::local_info::nonexistent:
            // Clocks going from 02:00 to 03:00 have no 02:30; the gap's end is the instant they
            // show 03:00.
            return info.first.end;
        case date::local_info::ambiguous:
        case date::local_info::unique:
            break;
    }
    // For a time shown twice, `first` is the period before the clocks go back: 02:30 at +02:00
    // gives 00:30 UTC, the earlier showing.
    return Instant{local.time_since_epoch() - info.first.offset};
}

std::string Zone::Text(Instant instant) const {
    return date::format("%FT%T%Ez", date::zoned_time<std::chrono::seconds>(m_zone, instant));
}

}  // namespace schedule
