/*
 * Carries extended attributes from one open file to another through their descriptors. One
 * function copies the listed attributes, passing over refusals in two reserved namespaces; the
 * other makes the access list match, removing it where the source has none. Both read values
 * through one helper, which signals failure by a negative size and leaves errno for the caller.
 */
#include "files/attributes.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <string_view>

#include "base/errors.hpp"

namespace kxmpmeta::cli {

namespace {

constexpr const char* kAccessList = "system.posix_acl_access";

bool NoSuchAttribute(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

// The value of attribute `name` of `fd`, or nothing when it has none; -1 in `size` on another error.
std::string AttributeOf(int fd, const char* name, ssize_t& size) {
  std::string value;
  size = ::fgetxattr(fd, name, nullptr, 0);
  if (size > 0) {
    value.resize(static_cast<std::size_t>(size));
    size = ::fgetxattr(fd, name, value.data(), value.size());
  }
  // The value may have shrunk between the two calls. After a failed second call the string still
  // holds zero bytes, so callers must check size first.
  if (size >= 0) value.resize(static_cast<std::size_t>(size));
  return value;
}

}  // namespace

void CopyExtendedAttributes(int from, int to, const std::string& shown) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;  // none, or a file system without them
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) throw SystemFailure("read the attributes of", shown, errno);
  names.resize(static_cast<std::size_t>(size));
  // Names lie end to end, each closed by a NUL: for "user.a" then "user.b", at goes 0, 7, 14 and
  // the loop stops.
  for (std::size_t at = 0, end; at < names.size() && (end = names.find('\0', at)) != std::string::npos; at = end + 1) {
    const char* name = names.c_str() + at;
    ssize_t n = 0;
    const std::string value = AttributeOf(from, name, n);
    if (n < 0) throw SystemFailure(std::string("read the attribute ") + name + " of", shown, errno);
    if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    const std::string_view space(name);
    if (space.rfind("security.", 0) == 0 || space.rfind("trusted.", 0) == 0) continue;
    throw SystemFailure(std::string("keep the attribute ") + name + " of", shown, errno);
  }
}

void KeepAccessList(int from, int to, const std::string& shown) {
  ssize_t n = 0;
  const std::string list = AttributeOf(from, kAccessList, n);
  if (n < 0 && !NoSuchAttribute(errno)) throw SystemFailure("read the access list of", shown, errno);
  if (n >= 0) {
    if (::fsetxattr(to, kAccessList, list.data(), list.size(), 0) != 0)
      throw SystemFailure("keep the access list of", shown, errno);
    return;
  }
  // With no list on the source, one inherited by the target must go; having none already counts as
  // success.
  if (::fremovexattr(to, kAccessList) != 0 && !NoSuchAttribute(errno))
    throw SystemFailure("keep the access list of", shown, errno);
}

}  // namespace kxmpmeta::cli
