#include "encode/encode.hpp"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/locations.hpp"
#include "base/outcome.hpp"
#include "kxmpmeta/host.hpp"

namespace kxmpmeta::cli {

namespace fs = std::filesystem;
using namespace Kelmaran;

ComponentLibrary::ComponentLibrary(const std::string& path) : path_(path) {
  // A name without a slash would make dlopen search the system's folders;
  // the option names a file, so it is taken relative to the working folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  if (!IsThere(file)) throw std::runtime_error("cannot load the library " + path + ": no such file");
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error("cannot load the library " + path + ": " + (why != nullptr ? why : "unknown reason"));
  }
  ::dlerror();
  void* symbol = ::dlsym(handle_, "CreateXMPMetadata");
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

namespace {

std::string ItemName(const JobItem& item) { return item.key + " (" + std::to_string(item.id) + ")"; }

// One SetMetadata call, with the value kind and count the item's identifier takes.
MetaResult SetItem(IKXMPMetadata& object, const JobItem& item) {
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
          return object.SetMetadata(item.id, kMetaValueInteger, value.data(), 2);
        } else if constexpr (std::is_same_v<T, std::vector<JobMarker>>) {
          std::vector<KMetaMarker> records;
          for (const auto& m : value) {
            KMetaMarker r{};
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

// Makes one interface call, turning a failure code or an exception into a message; true on success.
template <class Call>
bool Attempt(const std::string& operation, std::vector<std::string>& failures, Call&& call) {
  MetaResult result = kMetaOK;
  const Outcome outcome = OutcomeOf([&] {
    result = call();
    return std::string();
  });
  if (outcome.kind == OutcomeKind::kDone && result == kMetaOK) return true;
  if (outcome.kind == OutcomeKind::kDone) {
    failures.push_back(operation + " failed: " + Host::DescribeResult(result));
  } else if (outcome.kind == OutcomeKind::kOutOfMemory) {
    failures.push_back(operation + " ran out of memory");
  } else if (outcome.text == kForeignExceptionMessage) {
    failures.push_back(operation + " threw an exception that is not a std::exception");
  } else {
    failures.push_back(operation + " threw an exception: " + outcome.text);
  }
  return false;
}

// Why the temporary folder the component asks for cannot be used, in the
// terms the user can act on: the variable that names it and what is wrong.
std::string TemporaryFolderProblem() {
  const char* env = std::getenv("TMPDIR");
  const bool named = env != nullptr && *env != '\0';
  const std::string folder = named ? env : "/tmp";
  const std::string which =
      named ? "the temporary folder " + folder + " (from TMPDIR)" : "the temporary folder /tmp (TMPDIR is not set)";
  struct stat st {};
  std::string why;
  if (::stat(folder.c_str(), &st) != 0) {
    why = errno == ENOENT ? "does not exist" : std::string("cannot be reached: ") + std::strerror(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    why = "is not a folder";
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    why = std::string("is not writable: ") + std::strerror(errno);
  } else {
    return "";
  }
  return "; " + which + " " + why + ", so set TMPDIR to a writable folder";
}

// Each packet in turn: fetched straight into one UTF-16 string, converted,
// the UTF-16 form freed, then handed on; only one packet is held at a time.
void FetchPackets(IKXMPMetadata& object, std::vector<std::string>& failures, PacketSink& sink) {
  // In the order of kPacketSlots.
  const std::pair<Host::PacketGetter, const char*> getters[] = {{&IKXMPMetadata::GetFileXMP, "GetFileXMP"},
                                                                {&IKXMPMetadata::GetVideoXMP, "GetVideoXMP"},
                                                                {&IKXMPMetadata::GetAudioXMP, "GetAudioXMP"}};
  static_assert(std::size(getters) == kPacketCount);
  for (std::size_t i = 0; i < kPacketCount && failures.empty(); ++i) {
    std::string utf8;
    // A getter's failure code is the step's own, said as for any other call.
    Attempt(getters[i].second, failures, [&] {
      try {
        utf8 = Host::GetPacketUTF8(object, getters[i].first, getters[i].second);
      } catch (const Host::MetaError& e) {
        return e.result();
      }
      return kMetaOK;
    });
    if (failures.empty()) sink.Put(kPacketSlots[i].sidecar, utf8);
  }
}

}  // namespace

std::unique_ptr<ComponentLibrary> LoadComponentLibrary(const std::string& named) {
  if (!named.empty()) return std::make_unique<ComponentLibrary>(named);
  const std::string dir = ProgramDir();
  for (const auto& candidate : DefaultLibraryCandidates(dir))
    if (IsThere(candidate)) return std::make_unique<ComponentLibrary>(candidate);
  std::string tried;
  for (const auto& candidate : DefaultLibraryCandidates(dir)) tried += "\n  " + candidate;
  throw std::runtime_error("cannot find the kxmpmeta library; looked for" + tried + "\nname it with --library PATH");
}

std::vector<std::string> RunEncode(CreateXMPMetadataFn factory, Job job, PacketSink& sink) {
  std::vector<std::string> failures;

  Host::MetadataPtr created;
  if (!Attempt("CreateXMPMetadata", failures, [&] { return factory(created.Receive()); })) return failures;
  if (!created) {
    failures.push_back("CreateXMPMetadata succeeded but stored no object");
    return failures;
  }
  // Work through the interface the object hands out for IID_IKXMPMetadata,
  // and check that it also answers as IKUnknown.
  Host::MetadataPtr object;
  Host::TInterfacePtr<IKUnknown> identity;
  if (!Attempt("QueryInterface(IID_IKXMPMetadata)", failures, [&] { return created.QueryInterface(object); }) ||
      !Attempt("QueryInterface(IID_IKUnknown)", failures, [&] { return object.QueryInterface(identity); }))
    return failures;
  identity.Reset();
  created.Reset();

  // Terminate can be called in any state, so it follows every Initialize,
  // also when the sink throws.
  const bool initialized = Attempt("Initialize", failures, [&] { return object->Initialize(); });
  MetaResult begun = kMetaOK;
  if (initialized && Attempt("BeginMetadata", failures, [&] { return begun = object->BeginMetadata(); })) {
    for (auto& item : job.items) {
      Attempt("SetMetadata " + ItemName(item), failures, [&] { return SetItem(*object, item); });
      item.value.emplace<std::u16string>();  // the component holds it now
    }
    for (std::size_t i = 0; i < job.custom.size(); ++i) {
      auto& pair = job.custom[i];
      Attempt("AddCustomMetadata custom[" + std::to_string(i) + "]", failures,
              [&] { return object->AddCustomMetadata(pair.name.c_str(), pair.value.c_str()); });
      pair = JobCustomPair{};
    }
    job = Job{};
    // The parse and the values leave the heap full of small free blocks that
    // the packets, allocated whole, cannot use: hand them back first.
    ::malloc_trim(0);
    Attempt("CommitCustomMetadata", failures, [&] { return object->CommitCustomMetadata(); });
    try {
      FetchPackets(*object, failures, sink);
    } catch (...) {
      Attempt("Terminate", failures, [&] { return object->Terminate(); });
      throw;
    }
  } else if (begun == kMetaErrTempPath) {
    failures.back() += TemporaryFolderProblem();
  }
  Attempt("Terminate", failures, [&] { return object->Terminate(); });
  return failures;
}

EncodeResult RunEncode(CreateXMPMetadataFn factory, Job job) {
  struct Keep : PacketSink {
    explicit Keep(Packets& into) : packets(into) {}
    void Put(std::string_view name, std::string_view utf8) override {
      for (const PacketSlot& slot : kPacketSlots)
        if (slot.sidecar == name) packets.*slot.text = utf8;
    }
    Packets& packets;
  };
  EncodeResult out;
  Keep keep(out.packets);
  out.failures = RunEncode(factory, std::move(job), keep);
  if (!out.failures.empty()) out.packets = Packets{};
  return out;
}

}  // namespace kxmpmeta::cli
