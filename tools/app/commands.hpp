// The subcommands of kxmpmeta, each in its own file, each added to the
// command line by one call in AddCommands, which the program and the maker
// of its manual page and completion share.
#pragma once

#include "app/command.hpp"
#include "app/command_line.hpp"

namespace kxmpmeta::cli {

/// Every subcommand below, in the order the help lists them.
void AddCommands(CommandLine& line);

/// `kxmpmeta encode JOB.json [-o DIR]`, and its short form `kxmpmeta JOB.json [-o DIR]`.
void AddEncodeCommand(CommandLine& line);
/// `kxmpmeta probe MEDIA...`: each file's own metadata printed as a job.
void AddProbeCommand(CommandLine& line);
/// `kxmpmeta tag MEDIA... [JOB.json] [-o OUT] [--sidecars DIR] [--in-place]`.
void AddTagCommand(CommandLine& line);
/// `kxmpmeta strip MEDIA... [-o OUT] [--in-place]`: the XMP packet taken out of each file.
void AddStripCommand(CommandLine& line);
/// `kxmpmeta show MEDIA...`: the XMP packet embedded in each file.
void AddShowCommand(CommandLine& line);

}  // namespace kxmpmeta::cli
