#include "job/scan.hpp"

#include <string>

namespace kxmpmeta::cli::job {

namespace {

// Reads a text from the front: runs of digits and single characters.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The digits at the front, if there are `fewest` to `most` of them (and no more).
  std::optional<std::string_view> Digits(std::size_t fewest, std::size_t most = std::string_view::npos) {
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
  auto number = [](const std::optional<std::string_view>& digits) { return digits ? *Number(*digits, 9999) : 0; };
  // ".5" is 50000 steps of 10 µs.
  std::string steps(fraction.value_or(""));
  steps.resize(5, '0');
  return DateParts{number(year),   number(month),  number(day),          number(hour),
                   number(minute), number(second), *Number(steps, 99999)};
}

bool IsCalendarDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

std::optional<TimeParts> ScanTime(std::string_view text) {
  Scanner s(text);
  std::optional<std::string_view> parts[4];
  if (!(parts[0] = s.Digits(1)) || !s.Take(":") || !(parts[1] = s.Digits(1)) || !s.Take(":") ||
      !(parts[2] = s.Digits(1)))
    return std::nullopt;
  const bool dropFrame = s.Take(";");
  if ((!dropFrame && !s.Take(":")) || !(parts[3] = s.Digits(1)) || !s.Done()) return std::nullopt;
  return TimeParts{*parts[0], *parts[1], *parts[2], *parts[3], dropFrame};
}

}  // namespace kxmpmeta::cli::job
