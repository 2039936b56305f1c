/*
 * Turns exceptions into plain values and back, so that work's end can cross a boundary as bytes.
 * OutcomeOf runs the work and has CaughtOutcome sort what it throws; Serialized and ParseOutcome
 * carry the outcome as a kind byte and a text; ResultOf then returns the text or lets ThrowOutcome
 * raise the matching exception. Only the kind and message survive: an exception of another type
 * comes back as std::runtime_error.
 */
#include "base/outcome.hpp"

#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

// Its message is short enough to be kept inside the string, so making it allocates nothing.
Outcome OutOfMemory() noexcept { return {OutcomeKind::kOutOfMemory, std::string(kOutOfMemoryMessage)}; }

}  // namespace

Outcome OutcomeOf(const std::function<std::string()>& work) noexcept {
  try {
    return {OutcomeKind::kDone, work()};
  } catch (...) {
    return CaughtOutcome();
  }
}

Outcome CaughtOutcome() noexcept {
  try {
    // Copying a message inside a handler may itself throw, and the handlers beside it do not catch
    // that. The outer try does; otherwise the exception would leave a noexcept function and end
    // the program.
    try {
      // Rethrows the current exception to sort it by type. UsageError and Declined derive from
      // InputError, so their handlers must stand before its own, or both would become kRefused;
      // std::bad_alloc must likewise precede std::exception.
      throw;
    } catch (const UsageError& e) {
      return {OutcomeKind::kMisused, e.what()};
    } catch (const Declined& e) {
      return {OutcomeKind::kDeclined, e.what()};
    } catch (const InputError& e) {
      return {OutcomeKind::kRefused, e.what()};
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    } catch (const std::exception& e) {
      return {OutcomeKind::kFailed, e.what()};
    } catch (...) {
      return {OutcomeKind::kFailed, std::string(kForeignExceptionMessage)};
    }
  } catch (...) {
    // The message could not be copied.
    return OutOfMemory();
  }
}

std::optional<OutcomeKind> OutcomeKindOf(int code) noexcept {
  // A code beyond a byte would wrap onto a kind.
  if (code < 0 || code > std::numeric_limits<unsigned char>::max()) return std::nullopt;
  // A new kind needs a case here, or ParseOutcome will reject its byte.
  switch (static_cast<OutcomeKind>(code)) {
    case OutcomeKind::kDone:
    case OutcomeKind::kFailed:
    case OutcomeKind::kRefused:
    case OutcomeKind::kOutOfMemory:
    case OutcomeKind::kMisused:
    case OutcomeKind::kDeclined:
      return static_cast<OutcomeKind>(code);
  }
  return std::nullopt;
}

void ThrowOutcome(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::kDone:
      throw std::logic_error("a done outcome thrown: " + outcome.text);
    case OutcomeKind::kRefused:
      throw InputError(outcome.text);
    case OutcomeKind::kMisused:
      throw UsageError(outcome.text);
    case OutcomeKind::kDeclined:
      throw Declined(outcome.text);
    case OutcomeKind::kOutOfMemory:
      throw std::bad_alloc();
    case OutcomeKind::kFailed:
      // Leaves the switch for the throw below, which also keeps the function from returning on a
      // value that is no kind.
      break;
  }
  throw std::runtime_error(outcome.text);
}

std::string ResultOf(Outcome outcome) {
  if (outcome.kind != OutcomeKind::kDone) ThrowOutcome(outcome);
  return std::move(outcome.text);
}

std::string Serialized(const Outcome& outcome) noexcept {
  try {
    std::string bytes;
    bytes.reserve(outcome.text.size() + 1);
    bytes += static_cast<char>(outcome.kind);
    return bytes += outcome.text;
  } catch (...) {
    // The recursion ends here: this outcome takes 14 bytes, kind included, which fit inside the
    // string without allocating.
    return Serialized(OutOfMemory());
  }
}

std::optional<Outcome> ParseOutcome(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::optional<OutcomeKind> kind = OutcomeKindOf(static_cast<unsigned char>(bytes[0]));
  if (!kind) return std::nullopt;
  return Outcome{*kind, std::string(bytes.substr(1))};
}

}  // namespace kxmpmeta::cli
