/*
 * Turns the names given to a run into one ordered list of files. ReadFileList cuts a list into
 * names as its bytes arrive, and GatherFiles puts them after the command line's own names. Under
 * -r, Walk replaces each folder with its entries, calling itself for the folders inside. A faulty
 * list throws and ends the gathering, while trouble met in a walk becomes an entry with its
 * reason, so the other files are still gathered.
 */
#include "app/file_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errors.hpp"
#include "job/read.hpp"

namespace kxmpmeta::cli {

namespace {

// The list's name in messages.
std::string ListName(const std::string& path) { return path == "-" ? std::string("<stdin>") : path; }

UsageError ListError(const std::string& path, const std::string& what) {
  return UsageError("--files-from " + ListName(path) + ": " + what);
}

// Closes the descriptor it opened; standard input stays open.
struct ListInput {
  // A failed open leaves fd negative for ReadFileList to check, with errno still telling why.
  explicit ListInput(const std::string& path)
      : fd(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned(path != "-") {}
  ~ListInput() {
    if (owned && fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor a second time.
  ListInput(const ListInput&) = delete;
  ListInput& operator=(const ListInput&) = delete;
  int fd;
  bool owned;
};

// PATH_MAX counts the ending NUL byte, so a name may have one byte less.
UsageError TooLong(const std::string& path, std::size_t number) {
  return ListError(path, "name " + std::to_string(number) + " is longer than " + std::to_string(PATH_MAX - 1) +
                             " bytes, the longest path the system takes");
}

// Adds the name that ends at the separator, checked.
void AddName(std::vector<std::string>& names, std::string& name, const std::string& path, bool nul) {
  // Counts from 1 over the names kept, so blank lines do not count: in "a", "", "b", the last is
  // name 2.
  const std::size_t number = names.size() + 1;
  if (name.empty()) {
    if (nul) throw ListError(path, "name " + std::to_string(number) + " is empty");
    return;
  }
  // System calls take the path as a C string and would stop at the NUL byte, reaching another
  // file.
  if (!nul && name.find('\0') != std::string::npos)
    throw ListError(
        path, "name " + std::to_string(number) + " holds a NUL byte; a list whose names end with NUL bytes needs -0");
  if (name.size() >= PATH_MAX) throw TooLong(path, number);
  names.push_back(std::move(name));
  // A moved-from string has no certain content, and the next name is appended to this one.
  name.clear();
}

// The names in a folder, in the order of their bytes.
std::vector<std::string> FolderEntries(const std::string& dir, int& error) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) {
    error = errno;
    return names;
  }
  // readdir returns null both at the end and on an error; only errno tells them apart. It is
  // cleared again after each entry because storing the name may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  // Saved before closedir can overwrite it.
  error = errno;
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Goes through the folder `dir`, adding its files in order.
void Walk(const std::string& dir, std::vector<RunFile>& files) {
  int error = 0;
  const std::vector<std::string> names = FolderEntries(dir, error);
  if (error != 0) {
    files.push_back({dir, false, "", std::string("cannot read the folder: ") + std::strerror(error)});
    return;
  }
  for (const std::string& name : names) {
    const std::string path = Joined(dir, name);
    struct stat entry {};
    // Tested before the entry's type, so a hidden folder is not entered.
    if (name.front() == '.') {
      files.push_back({path, true, "a hidden entry", ""});
    } else if (::lstat(path.c_str(), &entry) != 0) {
      files.push_back({path, true, "", std::string("cannot look at it: ") + std::strerror(errno)});
    } else if (S_ISDIR(entry.st_mode)) {
      // lstat does not follow links, so only real folders get here and a link back to a parent
      // cannot make the walk endless.
      Walk(path, files);
    } else if (S_ISREG(entry.st_mode)) {
      files.push_back({path, true, "", ""});
    } else if (S_ISLNK(entry.st_mode)) {
      struct stat target {};
      if (::stat(path.c_str(), &target) != 0)
        files.push_back({path, true, "a symbolic link to nothing", ""});
      else if (S_ISDIR(target.st_mode))
        files.push_back({path, true, "a symbolic link to a folder, not followed", ""});
      else if (S_ISREG(target.st_mode))
        files.push_back({path, true, "", ""});
      else
        files.push_back({path, true, "a symbolic link to no regular file", ""});
    } else {
      files.push_back({path, true, "not a regular file", ""});
    }
  }
}

}  // namespace

std::vector<std::string> ReadFileList(const std::string& path, bool nul) {
  const ListInput input(path);
  if (input.fd < 0) throw ListError(path, std::string("cannot read it: ") + std::strerror(errno));
  struct stat st {};
  // A folder can be opened for reading and would fail only at the first read, with a less telling
  // message.
  if (::fstat(input.fd, &st) == 0 && S_ISDIR(st.st_mode)) throw ListError(path, "is a folder, not a list");
  const char end = nul ? '\0' : '\n';
  std::vector<std::string> names;
  std::string name;
  std::uint64_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(input.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ListError(path, std::string("cannot read it: ") + std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxListSize) throw ListError(path, "is larger than " + SizeText(kMaxListSize));
    for (const char* at = buffer; at < buffer + n;) {
      const char* stop = static_cast<const char*>(std::memchr(at, end, static_cast<std::size_t>(buffer + n - at)));
      // A name may span several reads: with "a\nbc" in the buffer, "a" is added and "bc" waits
      // here for the next bytes.
      name.append(at, stop != nullptr ? stop : buffer + n);
      // A name that grows past any path is refused as it grows: a stream without separators ends early.
      if (name.size() >= PATH_MAX) throw TooLong(path, names.size() + 1);
      if (stop == nullptr) break;
      AddName(names, name, path, nul);
      at = stop + 1;
    }
  }
  // After a closing separator `name` is empty, so a NUL-ended list does not fail on an empty last
  // name.
  if (!name.empty()) AddName(names, name, path, nul);
  return names;
}

std::vector<RunFile> GatherFiles(const FileSources& sources) {
  std::vector<std::string> named = sources.media;
  if (!sources.list.empty()) {
    std::vector<std::string> listed = ReadFileList(sources.list, sources.nul);
    named.insert(named.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  std::vector<RunFile> files;
  files.reserve(named.size());
  for (std::string& path : named) {
    struct stat st {};
    // stat follows links, so a link to a folder is walked when it is named outright, unlike one
    // met in a walk. A path that stat cannot reach stays in the list as a plain name.
    if (sources.recursive && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      Walk(path, files);
    else
      files.push_back({std::move(path), false, "", ""});
  }
  return files;
}

}  // namespace kxmpmeta::cli
