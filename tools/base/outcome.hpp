// How work ends where an exception cannot pass: across a process (the
// children that run the toolkit and the probe), across the probe module's C
// entry points, at a command's exit status. One place sorts what was thrown
// into an outcome, and one turns an outcome back into the exception it
// stands for, so every boundary tells a refusal from a failure alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kxmpmeta::cli {

/// How a piece of work ended. The values are the probe module's return codes, so they never change.
enum class OutcomeKind : unsigned char {
  kDone = 0,         ///< the text is the work's result
  kFailed = 1,       ///< any other exception: the text is its message
  kRefused = 2,      ///< an InputError: the text says what is wrong with the input
  kOutOfMemory = 3,  ///< std::bad_alloc
  kMisused = 4,      ///< a UsageError: the command line asks for something impossible
  kDeclined = 5,     ///< a Declined: a sound input that cannot take what was asked
};

/// How a piece of work ended, and its result or message.
struct Outcome {
  OutcomeKind kind = OutcomeKind::kDone;
  std::string text;
};

/// The message of an outcome of std::bad_alloc.
inline constexpr std::string_view kOutOfMemoryMessage = "out of memory";
/// The message of an outcome of an exception that is not a std::exception.
inline constexpr std::string_view kForeignExceptionMessage = "failed with an exception that is not a std::exception";

/// Runs `work`: done with what it returns, or the outcome of what it throws (see CaughtOutcome).
Outcome OutcomeOf(const std::function<std::string()>& work) noexcept;

/// The outcome of the exception being handled; call it only inside a catch block. A message that cannot
/// be kept for want of memory makes the outcome kOutOfMemory.
Outcome CaughtOutcome() noexcept;

/// The kind whose value is `code`, or nothing when no kind has it (a peer of another build, damaged bytes).
std::optional<OutcomeKind> OutcomeKindOf(int code) noexcept;

/// Throws what `outcome` stands for: InputError, UsageError, Declined, std::bad_alloc or std::runtime_error; a done
/// outcome, which stands for none, is a std::logic_error.
[[noreturn]] void ThrowOutcome(const Outcome& outcome);

/// The text of a done outcome; any other is thrown (see ThrowOutcome).
std::string ResultOf(Outcome outcome);

/// The outcome as bytes for a pipe or a socket: its kind's value in one byte, then its text.
std::string Serialized(const Outcome& outcome) noexcept;

/// The outcome that Serialized wrote into `bytes`, or nothing when they are empty or name no kind.
std::optional<Outcome> ParseOutcome(std::string_view bytes);

}  // namespace kxmpmeta::cli
