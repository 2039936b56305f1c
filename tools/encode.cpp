/*
 * Loads a component library from disk and drives one metadata encode through the object its
 * factory makes. `ProgramDir` feeds `DefaultLibraryCandidates`, which lists the paths to try, and
 * `ComponentLibrary` opens one and yields the factory that `RunEncode` takes. `RunEncode` then
 * takes the object through Initialize, BeginMetadata, the values, CommitCustomMetadata, the packet
 * getters and Terminate, in that order. Each call goes through `Step`, so failures gather as
 * messages in one list, and packets are returned only when that list is empty. The library must
 * stay open while the factory or an object from it is in use.
 */
#include "encode.hpp"

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <type_traits>

#include "kxmpmeta/host.hpp"

#ifndef KXMPMETA_LIBDIR_FROM_BINDIR
// A build may set this to the path from the program's folder to the library's; it has to be
// relative, since an absolute path would replace the folder it is joined to.
#define KXMPMETA_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace kxmpmeta::cli {

namespace fs = std::filesystem;
using namespace Kelmaran;

ComponentLibrary::ComponentLibrary(const std::string& path) : path_(path) {
  // A name without a slash would make dlopen search the system's folders;
  // the option names a file, so it is taken relative to the working folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // With an error code the check does not throw; a path that cannot be examined counts as missing.
  std::error_code ec;
  if (!fs::exists(file, ec)) throw std::runtime_error("cannot load the library " + path + ": no such file");
  // RTLD_NOW makes an unresolved function fail here, with a reason, and not in the middle of an
  // encode; RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
  // later.
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error("cannot load the library " + path + ": " + (why != nullptr ? why : "unknown reason"));
  }
  ::dlerror();
  void* symbol = ::dlsym(handle_, "CreateXMPMetadata");
  // The destructor does not run for a constructor that throws, so the handle has to be closed
  // here.
  if (symbol == nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
    throw std::runtime_error("the library " + path + " is not a kxmpmeta component: it exports no CreateXMPMetadata");
  }
  factory_ = reinterpret_cast<CreateXMPMetadataFn>(symbol);
}

ComponentLibrary::~ComponentLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::vector<std::string> DefaultLibraryCandidates(const std::string& programDir) {
  std::vector<std::string> out;
  const fs::path dir(programDir);
  std::vector<fs::path> folders = {dir, dir / KXMPMETA_LIBDIR_FROM_BINDIR};
  // Added only when the build chose another folder, so the default gives two folders and four
  // paths, and a build with "../lib64" gives three and six.
  if (fs::path(KXMPMETA_LIBDIR_FROM_BINDIR) != fs::path("../lib")) folders.push_back(dir / "../lib");
  // Folder order comes before name order: for /opt/x/bin both names there are listed ahead of
  // /opt/x/lib/libkxmpmeta.so.1. Normalizing works on the text alone, without following links.
  for (const auto& folder : folders)
    for (const char* name : {"libkxmpmeta.so.1", "libkxmpmeta.so"})
      out.push_back((folder / name).lexically_normal().string());
  return out;
}

std::string ProgramDir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the working folder takes the place of the program's.
  return ec ? std::string(".") : self.parent_path().string();
}

namespace {

std::string ItemName(const JobItem& item) { return item.key + " (" + std::to_string(item.id) + ")"; }

// One SetMetadata call, with the value kind and count the item's identifier takes.
MetaResult SetItem(IKXMPMetadata& object, const JobItem& item) {
  // The alternative held by the variant picks the branch at compile time, and a new alternative
  // without a branch stops at the static_assert below. The pointers passed lead into `item` or
  // into local records, so they are good only until the call returns.
  return std::visit(
      [&](const auto& value) -> MetaResult {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::u16string>) {
          return object.SetMetadata(item.id, kMetaValueText, value.c_str(), 1);
        } else if constexpr (std::is_same_v<T, KMetaDate>) {
          return object.SetMetadata(item.id, kMetaValueDate, &value, 1);
        } else if constexpr (std::is_same_v<T, KMetaTimecode>) {
          return object.SetMetadata(item.id, kMetaValueTimecode, &value, 1);
        } else if constexpr (std::is_same_v<T, double>) {
          return object.SetMetadata(item.id, kMetaValueDecimal, &value, 1);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return object.SetMetadata(item.id, kMetaValueInteger, &value, 1);
        } else if constexpr (std::is_same_v<T, std::array<std::int32_t, 2>>) {
          // The one fixed-size value with a count of 2: both integers go in a single call.
          return object.SetMetadata(item.id, kMetaValueInteger, value.data(), 2);
        } else if constexpr (std::is_same_v<T, std::vector<JobMarker>>) {
          std::vector<KMetaMarker> records;
          for (const auto& m : value) {
            KMetaMarker r{};
            // An absent text becomes null, while a present but empty one stays a pointer to an
            // empty string. The records borrow these texts from `value`.
            r.chapter = m.chapter ? m.chapter->c_str() : nullptr;
            r.comment = m.comment ? m.comment->c_str() : nullptr;
            r.markerType = m.type ? m.type->c_str() : nullptr;
            r.time = m.time;
            records.push_back(r);
          }
          // A non-null pointer even for no records: a null value is refused before the count is looked at.
          static const KMetaMarker kNone{};
          return object.SetMetadata(item.id, kMetaValueMarkers, records.empty() ? &kNone : records.data(),
                                    static_cast<std::uint32_t>(records.size()));
        } else {
          static_assert(std::is_same_v<T, std::vector<JobCaptureTimecode>>);
          std::vector<KMetaCaptureTimecode> records;
          for (const auto& c : value) {
            KMetaCaptureTimecode r{};
            r.comment = c.comment ? c.comment->c_str() : nullptr;
            r.captureTime = c.captureTime;
            r.time = c.time;
            records.push_back(r);
          }
          static const KMetaCaptureTimecode kNone{};
          return object.SetMetadata(item.id, kMetaValueCaptureTimecodes, records.empty() ? &kNone : records.data(),
                                    static_cast<std::uint32_t>(records.size()));
        }
      },
      item.value);
}

// Runs `call`, turning a failure code or an exception into a message; true on success.
template <class Call>
bool Step(const std::string& operation, std::vector<std::string>& failures, Call&& call) {
  try {
    const MetaResult result = call();
    if (result == kMetaOK) return true;
    failures.push_back(operation + " failed: " + Host::DescribeResult(result));
  } catch (const Host::MetaError& e) {
    // The message goes in as it stands, without the operation's name in front.
    failures.push_back(e.what());
  } catch (const std::exception& e) {
    failures.push_back(operation + " threw an exception: " + e.what());
  } catch (...) {
    failures.push_back(operation + " threw an exception that is not a std::exception");
  }
  // Every path to here has added one message, so an empty `failures` means that every step so far
  // succeeded.
  return false;
}

}  // namespace

EncodeResult RunEncode(CreateXMPMetadataFn factory, const Job& job) {
  EncodeResult out;
  auto& failures = out.failures;

  Host::MetadataPtr created;
  if (!Step("CreateXMPMetadata", failures, [&] { return factory(created.Receive()); })) return out;
  if (!created) {
    failures.push_back("CreateXMPMetadata succeeded but stored no object");
    return out;
  }
  // Work through the interface the object hands out for IID_IKXMPMetadata,
  // and check that it also answers as IKUnknown.
  Host::MetadataPtr object;
  Host::TInterfacePtr<IKUnknown> identity;
  if (!Step("QueryInterface(IID_IKXMPMetadata)", failures, [&] { return created.QueryInterface(object); }) ||
      !Step("QueryInterface(IID_IKUnknown)", failures, [&] { return object.QueryInterface(identity); }))
    return out;
  // From here `object` holds the only reference this function keeps.
  identity.Reset();
  created.Reset();

  // Terminate can be called in any state, so it follows every Initialize.
  const bool initialized = Step("Initialize", failures, [&] { return object->Initialize(); });
  if (initialized && Step("BeginMetadata", failures, [&] { return object->BeginMetadata(); })) {
    // The result of `Step` is ignored on purpose: a refused item does not stop the ones after it,
    // so one run reports all the refused items and custom pairs.
    for (const auto& item : job.items)
      Step("SetMetadata " + ItemName(item), failures, [&] { return SetItem(*object, item); });
    for (std::size_t i = 0; i < job.custom.size(); ++i) {
      const auto& pair = job.custom[i];
      Step("AddCustomMetadata custom[" + std::to_string(i) + "]", failures,
           [&] { return object->AddCustomMetadata(pair.name.c_str(), pair.value.c_str()); });
    }
    Step("CommitCustomMetadata", failures, [&] { return object->CommitCustomMetadata(); });
    if (failures.empty()) {
      // The lambda reports success whenever it returns, so a getter's failure reaches `Step` only
      // as an exception, and `into` is then left unassigned.
      auto get = [&](Host::PacketGetter getter, const char* name, std::string& into) {
        Step(name, failures, [&] {
          into = Host::GetPacketUTF8(*object, getter, name);
          return kMetaOK;
        });
      };
      get(&IKXMPMetadata::GetFileXMP, "GetFileXMP", out.packets.file);
      // The first getter to fail ends the fetching: if the video packet fails, the audio packet is
      // not asked for.
      if (failures.empty()) get(&IKXMPMetadata::GetVideoXMP, "GetVideoXMP", out.packets.video);
      if (failures.empty()) get(&IKXMPMetadata::GetAudioXMP, "GetAudioXMP", out.packets.audio);
    }
  }
  Step("Terminate", failures, [&] { return object->Terminate(); });
  // Covers a failure after some packets arrived, including one from Terminate itself, so a caller
  // never gets a partial set.
  if (!failures.empty()) out.packets = Packets{};
  return out;
}

}  // namespace kxmpmeta::cli
