// The check of a file that a command reads or rewrites whole: a regular
// file, not a folder, nor a pipe or a device that could hold the run or never
// end; said in the same words by every command.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kxmpmeta::cli {

/// Throws InputError "SUBJECT: is a folder, not a regular file" or "SUBJECT: not a regular file" unless
/// `mode` (a stat's st_mode) is a regular file's; without a subject, the message is the rest alone.
void RequireRegularFile(mode_t mode, const std::string& subject = {});

/// stat of `path` (symlinks followed), checked by RequireRegularFile. Throws InputError "SUBJECT: no such
/// file" when nothing is there, and SystemFailure's "cannot open SUBJECT: ..." when it cannot be looked at.
struct stat StatRegularFile(const std::string& path, const std::string& subject = {});

}  // namespace kxmpmeta::cli
