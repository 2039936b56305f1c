// Hand scanners for the texts of a job's dates and timecodes: linear in the
// text, whatever its length.
#pragma once

#include <cstdint>
#include <optional>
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
