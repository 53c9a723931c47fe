/*
 * Turns texts into days, times and instants, with an empty optional for whatever does not fit.
 * Lengths and separators are checked first, then fixed slices are read by DecimalOf, so a sign, a
 * space or a missing digit fails the whole text. UtcOf is put together from DayOf and ClockOf and
 * reads what UtcText writes.
 */
#include "service/schedule/TimeText.h"

namespace schedule {
namespace {

// The value of one or more decimal digits and nothing else (a handful of them: no overflow).
std::optional<int> DecimalOf(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    int value = 0;
    for (const char ch : digits) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        value = value * 10 + (ch - '0');
    }
    return value;
}

// "HH:MM" or "HH:MM:SS" within a day.
std::optional<std::chrono::seconds> ClockOf(std::string_view text) {
    // The length is tested before the places are read, so text[2] and text[5] exist.
    if ((text.size() != 5 && text.size() != 8) || text[2] != ':' ||
        (text.size() == 8 && text[5] != ':'))
        return std::nullopt;
    const std::optional<int> hours = DecimalOf(text.substr(0, 2));
    const std::optional<int> minutes = DecimalOf(text.substr(3, 2));
    const std::optional<int> seconds = text.size() == 8 ? DecimalOf(text.substr(6)) : 0;
    if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    return std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
           std::chrono::seconds(*seconds);
}

}  // namespace

std::optional<std::chrono::minutes> TimeOfDayOf(std::string_view text) {
    // ClockOf also takes "07:30:00"; a time of day must not have seconds.
    if (text.size() != 5)
        return std::nullopt;
    if (const std::optional<std::chrono::seconds> time = ClockOf(text))
        return std::chrono::duration_cast<std::chrono::minutes>(*time);
    return std::nullopt;
}

std::optional<date::year_month_day> DayOf(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const std::optional<int> year = DecimalOf(text.substr(0, 4));
    const std::optional<int> month = DecimalOf(text.substr(5, 2));
    const std::optional<int> day = DecimalOf(text.substr(8));
    if (!year || !month || !day)
        return std::nullopt;
    const date::year_month_day date{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                    date::day(static_cast<unsigned>(*day))};
    // ok() knows the calendar: 2027-02-29 has the right digits but is no day.
    return date.ok() ? std::optional(date) : std::nullopt;
}

std::optional<Instant> UtcOf(std::string_view text) {
    if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z')
        return std::nullopt;
    const std::optional<date::year_month_day> day = DayOf(text.substr(0, 10));
    // Eight characters make ClockOf want the seconds; with the day, the T and the Z that is 10 + 8
    // + 2 = 20.
    const std::optional<std::chrono::seconds> time = ClockOf(text.substr(11, 8));
    if (!day || !time)
        return std::nullopt;
    return date::sys_days(*day) + *time;
}

std::string UtcText(Instant instant) {
    // Instant counts whole seconds, so %T prints no fraction and the text keeps the width UtcOf
    // wants.
    return date::format("%FT%TZ", instant);
}

}  // namespace schedule
