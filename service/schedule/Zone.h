// Local time in one time zone, by the rules of the system's time zone data (IANA names such as
// "Europe/Berlin"), read through Howard Hinnant's date/tz library: no rule is written here.
#pragma once

#include <date/date.h>
#include <date/tz.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace schedule {

using Instant = date::sys_seconds;

// No such zone, or the system's zone cannot be told.
struct ZoneError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Zone {
public:
    // Throws ZoneError naming the zone.
    static Zone Named(std::string_view name);
    // The system's own, as /etc/localtime names it (the library reads no TZ); throws ZoneError
    // when it has none.
    static Zone System();

    const std::string& Name() const { return m_zone->name(); }
    // The local day `instant` falls on.
    date::local_days Day(Instant instant) const;
    // The first instant at which the local clock shows `local` or later: inside a spring gap,
    // the gap's end; a time the autumn shows twice, its first showing.
    Instant FirstReaching(date::local_seconds local) const;
    // ISO 8601 with the zone's offset then: "2027-01-12T07:30:00+01:00".
    std::string Text(Instant instant) const;

private:
    explicit Zone(const date::time_zone* zone) : m_zone(zone) {}

    const date::time_zone* m_zone;
};

}  // namespace schedule
