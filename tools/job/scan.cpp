/*
 * Breaks the texts of dates and timecodes into runs of digits and turns these into numbers, and
 * writes a date back as text. Each scan puts a Scanner on the stack and moves its cursor forward
 * through a chain of Digits and Take, where the first mismatch ends the scan with nothing.
 * ScanDate and ScanTime check only the form and leave ranges to the caller, while ScanWrittenDate
 * checks both. Its result may pass through InUtc and then JobDateText. Text pieces in the results
 * are views into the scanned text, which must outlive them.
 */
#include "job/scan.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace kxmpmeta::cli::job {

namespace {

// Reads a text from the front: runs of digits and single characters.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The digits at the front, if there are `fewest` to `most` of them (and no more).
  std::optional<std::string_view> Digits(std::size_t fewest, std::size_t most = std::string_view::npos) {
    // The whole run is measured before it is judged, so a run that is too long fails instead of
    // being split: Digits(2, 2) on "123" gives nothing and leaves the cursor where it was.
    std::size_t end = at_;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    const std::size_t count = end - at_;
    if (count < fewest || count > most) return std::nullopt;
    const std::string_view digits = text_.substr(at_, count);
    at_ = end;
    return digits;
  }
  // Takes one of `characters` from the front.
  bool Take(std::string_view characters) {
    if (at_ >= text_.size() || characters.find(text_[at_]) == std::string_view::npos) return false;
    ++at_;
    return true;
  }
  bool Done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// Leading zeros go first, down to one digit, so "007" is 7 and "000" is 0. The ten-digit cap keeps
// the sum well inside 64 bits, and a longer number would exceed a 32-bit limit anyway.
std::optional<std::int32_t> Number(std::string_view digits, std::int32_t limit) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > limit) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<DateParts> ScanDate(std::string_view text) {
  Scanner s(text);
  std::optional<std::string_view> year, month, day, hour, minute, second, fraction;
  if (!(year = s.Digits(4, 4)) || !s.Take("-") || !(month = s.Digits(2, 2)) || !s.Take("-") || !(day = s.Digits(2, 2)))
    return std::nullopt;
  if (s.Take("T")) {
    if (!(hour = s.Digits(2, 2)) || !s.Take(":") || !(minute = s.Digits(2, 2))) return std::nullopt;
    if (s.Take(":")) {
      if (!(second = s.Digits(2, 2))) return std::nullopt;
      if (s.Take(".") && !(fraction = s.Digits(1, 5))) return std::nullopt;
    }
  }
  if (!s.Done()) return std::nullopt;
  // The runs scanned here have two or four digits, so Number with limit 9999 has a result for each
  // and is dereferenced without a test.
  auto number = [](const std::optional<std::string_view>& digits) { return digits ? *Number(*digits, 9999) : 0; };
  // ".5" is 50000 steps of 10 µs.
  std::string steps(fraction.value_or(""));
  // The fraction has at most five digits, so this only pads: "05" becomes "05000", 5000 steps, and
  // an absent one "00000".
  steps.resize(5, '0');
  return DateParts{number(year),   number(month),  number(day),          number(hour),
                   number(minute), number(second), *Number(steps, 99999)};
}

bool IsCalendarDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table below.
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

std::optional<WrittenDate> ScanWrittenDate(std::string_view text) {
  Scanner s(text);
  WrittenDate d{};
  auto number = [](std::optional<std::string_view> digits, int& into) {
    if (digits) into = *Number(*digits, 9999);
    return digits.has_value();
  };
  if (!number(s.Digits(4, 4), d.year) || !s.Take("-") || !number(s.Digits(2, 2), d.month) || !s.Take("-") ||
      !number(s.Digits(2, 2), d.day))
    return std::nullopt;
  if (s.Take("T ")) {
    if (!number(s.Digits(2, 2), d.hour) || !s.Take(":") || !number(s.Digits(2, 2), d.minute)) return std::nullopt;
    d.hasTime = true;
    if (s.Take(":")) {
      if (!number(s.Digits(2, 2), d.second)) return std::nullopt;
      d.hasSeconds = true;
      if (s.Take(".")) {
        const auto fraction = s.Digits(1);
        if (!fraction) return std::nullopt;
        d.fraction = *fraction;
      }
    }
    if (s.Take("Zz")) {
      d.zone = 0;
    } else if (const bool east = s.Take("+"); east || s.Take("-")) {
      // "hh", "hh:mm" or "hhmm".
      const auto digits = s.Digits(2, 4);
      // Three digits could split either way and are refused. For "02:00" the run stops at the
      // colon, leaving the minutes to be read after it.
      if (!digits || digits->size() == 3) return std::nullopt;
      int hours = *Number(digits->substr(0, 2), 99), minutes = 0;
      if (digits->size() == 4)
        minutes = *Number(digits->substr(2), 99);
      else if (s.Take(":") && !number(s.Digits(2, 2), minutes))
        return std::nullopt;
      if (hours > 23 || minutes > 59) return std::nullopt;
      // "-05:30" gives -(5 * 60 + 30) = -330.
      d.zone = (east ? 1 : -1) * (hours * 60 + minutes);
    }
  }
  if (!s.Done() || !IsCalendarDate(d.year, d.month, d.day) || d.hour > 23 || d.minute > 59 || d.second > 59)
    return std::nullopt;
  return d;
}

std::optional<WrittenDate> InUtc(WrittenDate date) {
  namespace chrono = std::chrono;
  if (!date.zone) return date;
  auto u = [](int n) { return static_cast<unsigned>(n); };
  const chrono::sys_days day =
      chrono::year_month_day{chrono::year{date.year}, chrono::month{u(date.month)}, chrono::day{u(date.day)}};
  // The time may leave the day here: 00:30 at +02:00 is 30 - 120 = -90 minutes, which the sum
  // carries to 22:30 of the day before.
  const chrono::sys_seconds moved =
      day + chrono::hours{date.hour} + chrono::minutes{date.minute - *date.zone} + chrono::seconds{date.second};
  // Rounding down, not towards zero, keeps the remaining time of day non-negative for moments
  // before 1970 too.
  const chrono::sys_days newDay = chrono::floor<chrono::days>(moved);
  const chrono::year_month_day ymd{newDay};
  const chrono::hh_mm_ss time{moved - newDay};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) return std::nullopt;
  date.year = year;
  date.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  date.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  date.hour = static_cast<int>(time.hours().count());
  date.minute = static_cast<int>(time.minutes().count());
  // The seconds need no update, since a zone is whole minutes.
  date.zone.reset();
  return date;
}

std::string JobDateText(const WrittenDate& date, std::string_view fraction) {
  auto two = [](int n) { return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}; };
  std::string text = std::to_string(date.year);
  // The year is padded to four digits, 985 to "0985"; the minimum keeps the unsigned subtraction
  // from wrapping.
  text.insert(0, 4 - std::min<std::size_t>(4, text.size()), '0');
  text += "-" + two(date.month) + "-" + two(date.day);
  if (date.hasTime) text += "T" + two(date.hour) + ":" + two(date.minute);
  if (date.hasSeconds) text += ":" + two(date.second);
  if (date.hasSeconds && !fraction.empty()) text += "." + std::string(fraction);
  return text;
}

std::optional<TimeParts> ScanTime(std::string_view text) {
  Scanner s(text);
  std::optional<std::string_view> parts[4];
  if (!(parts[0] = s.Digits(1)) || !s.Take(":") || !(parts[1] = s.Digits(1)) || !s.Take(":") ||
      !(parts[2] = s.Digits(1)))
    return std::nullopt;
  // One separator is taken: ':' is tried only when ';' was not found.
  const bool dropFrame = s.Take(";");
  if ((!dropFrame && !s.Take(":")) || !(parts[3] = s.Digits(1)) || !s.Done()) return std::nullopt;
  return TimeParts{*parts[0], *parts[1], *parts[2], *parts[3], dropFrame};
}

}  // namespace kxmpmeta::cli::job
