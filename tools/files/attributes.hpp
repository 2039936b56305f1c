// What a file carries besides its bytes and mode, given to the file that
// replaces it: its extended attributes, and its access ACL exactly, so that a
// replacement never takes the ACL a new file would inherit from its folder.
#pragma once

#include <string>

namespace kxmpmeta::cli {

/// Gives `to` the extended attributes of `from` (ACLs, user attributes); those the system keeps for itself
/// (security., trusted.) only where this user may set them. Throws naming `shown`.
void CopyExtendedAttributes(int from, int to, const std::string& shown);

/// Gives `to` the access ACL of `from` exactly: a copy of it, or none when `from` has none (`to` may have
/// inherited one from its folder's default ACL). Throws naming `shown`; a file system without ACLs is let be.
void KeepAccessList(int from, int to, const std::string& shown);

}  // namespace kxmpmeta::cli
