// Hand scanners for the texts of a job's dates and timecodes: linear in the
// text, whatever its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxmpmeta::cli::job {

/// The numbers of a date "YYYY-MM-DD", "…Thh:mm", "…:ss" or "…:ss.f" to "…:ss.fffff" (absent parts 0).
struct DateParts {
  int year, month, day, hour, minute, second;
  std::int32_t fraction;  ///< the fraction's digits filled to five: tens of microseconds
};

/// The parts of `text`, or nothing when it is not a date of that form (ranges unchecked).
std::optional<DateParts> ScanDate(std::string_view text);

/// Whether the day exists in the Gregorian calendar.
bool IsCalendarDate(int year, int month, int day);

/// A date and time as other programs write them, ffprobe's creation_time among them
/// ("2024-06-21T19:45:07.000000Z", "2024-06-21 21:45:07+02:00").
struct WrittenDate {
  int year, month, day, hour, minute, second;  ///< absent parts 0
  bool hasTime, hasSeconds;
  std::string_view fraction;  ///< the digits after the second's point, as many as written
  std::optional<int> zone;    ///< minutes east of UTC, when a zone is written
};

/// The parts of "YYYY-MM-DD", then "T" or a space and "hh:mm", ":ss" and a fraction of any length, then a
/// zone "Z", "±hh:mm", "±hhmm" or "±hh"; nothing for any other text or for a day or time out of range.
std::optional<WrittenDate> ScanWrittenDate(std::string_view text);

/// `date` in UTC: its time moved back by its zone, across midnight as it must; as it is without a zone.
/// Nothing when that leaves the years 0000 to 9999.
std::optional<WrittenDate> InUtc(WrittenDate date);

/// The date's text as a job writes it, without a zone: "YYYY-MM-DD", "…Thh:mm" or "…:ss", as far as
/// `date` goes, and `fraction` after a point when it is not empty.
std::string JobDateText(const WrittenDate& date, std::string_view fraction = {});

/// The four runs of digits of a time "h:m:s:f" (or "h:m:s;f"), each of any length.
struct TimeParts {
  std::string_view hours, minutes, seconds, frames;
  bool dropFrame;  ///< the frames were separated by ';', as drop-frame timecodes are written
};

/// The parts of `text`, or nothing when it is not a time of that form.
std::optional<TimeParts> ScanTime(std::string_view text);

/// The number `digits` write, if it is at most `limit`; leading zeros are taken.
std::optional<std::int32_t> Number(std::string_view digits, std::int32_t limit);

}  // namespace kxmpmeta::cli::job
