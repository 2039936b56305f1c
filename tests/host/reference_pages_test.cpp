// The API reference's pages of items, timecode formats and result codes,
// written by the docs' page writer, read as a host reads them and held
// against what the shipped library does: every identifier the item page
// lists is taken with the kind and count it gives, every one it calls
// unlisted is refused, and a timecode format's listed name is what an encode
// writes.
#include <exempi/xmp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/loaded_library.hpp"
#include "host/sample_values.hpp"
#include "kxmpmeta/host.hpp"
#include "support/listed_items.hpp"

extern char** environ;

using namespace Kelmaran;
using namespace Kelmaran::Testing;

namespace {

using Row = std::vector<std::string>;

// The rows of the first Markdown table in `page`, heading and rule left out,
// each cell trimmed and without its code quotes.
std::vector<Row> TableRows(const std::string& page) {
  std::vector<Row> rows;
  std::istringstream lines(page);
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("|", 0) != 0) {
      if (inTable) break;
      continue;
    }
    if (!inTable) {  // the heading, then the rule
      inTable = true;
      std::getline(lines, line);
      continue;
    }
    Row cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] != '|') {
        if (line[i] != '`') cell += line[i];
        continue;
      }
      const std::size_t first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
      cell.clear();
    }
    rows.push_back(cells);
  }
  return rows;
}

// "1051, 1055–1078" after "without a row (" as the identifiers it names.
std::vector<MetadataId> UnlistedOnPage(const std::string& page) {
  const std::size_t open = page.find("without a row (");
  if (open == std::string::npos) return {};
  std::istringstream list(page.substr(open + 15, page.find(')', open) - open - 15));
  std::vector<MetadataId> ids;
  for (std::string part; std::getline(list, part, ',');) {
    const std::size_t dash = part.find("\u2013");
    const MetadataId first = std::stoi(part);
    const MetadataId last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 3));
    for (MetadataId id = first; id <= last; ++id) ids.push_back(id);
  }
  return ids;
}

// The value of the first leaf of `packet` whose path ends in ":name".
std::string LeafValue(const std::string& packet, const std::string& name) {
  std::string found = "<absent>";
  xmp_init();
  if (XmpPtr document = xmp_new(packet.data(), packet.size())) {
    XmpIteratorPtr it = xmp_iterator_new(document, nullptr, nullptr, XMP_ITER_JUSTLEAFNODES);
    XmpStringPtr schema = xmp_string_new(), path = xmp_string_new(), value = xmp_string_new();
    uint32_t options = 0;
    while (xmp_iterator_next(it, schema, path, value, &options)) {
      const std::string p = xmp_string_cstr(path);
      if (p.size() > name.size() && p.compare(p.size() - name.size() - 1, std::string::npos, ":" + name) == 0) {
        found = xmp_string_cstr(value);
        break;
      }
    }
    for (XmpStringPtr s : {schema, path, value}) xmp_string_free(s);
    xmp_iterator_free(it);
    xmp_free(document);
  } else {
    ADD_FAILURE() << "the packet does not parse:\n" << packet;
  }
  xmp_terminate();
  return found;
}

class ReferencePages : public LoadedLibrary {
 protected:
  void SetUp() override {
    LoadedLibrary::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "kxmpmeta-pages-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    char* argv[] = {const_cast<char*>(KXMPMETA_REFERENCE_PAGES), dir_.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0) << argv[0];
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the page writer failed: " << status;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    LoadedLibrary::TearDown();
  }

  std::string Page(const char* name) const {
    std::ifstream file(std::filesystem::path(dir_) / name);
    EXPECT_TRUE(file) << name;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  /// An object with its documents open.
  Host::MetadataPtr Open() {
    Host::MetadataPtr object;
    EXPECT_EQ(create_(object.Receive()), kMetaOK);
    EXPECT_EQ(object->Initialize(), kMetaOK);
    EXPECT_EQ(object->BeginMetadata(), kMetaOK);
    return object;
  }

  std::string dir_;
};

// Columns: id, constant, kind, count, packet, XMP property, meaning, unit, job key.
TEST_F(ReferencePages, itemPageGivesEachIdentifierTheKindAndCountTheLibraryTakes) {
  const std::string page = Page("metadata_items.md");
  const std::vector<Row> rows = TableRows(page);
  std::map<MetadataId, int> seen;
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 9u) << page;
    SCOPED_TRACE(row[1]);
    const MetadataId id = std::stoi(row[0]);
    ++seen[id];
    const ListedItem* listed = FindListed(id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(row[1], "kMetaId" + std::string(listed->name));
    Host::MetadataPtr object = Open();
    if (row[2] == "any") {  // the reserved identifier: taken with any kind and count
      EXPECT_TRUE(listed->reserved);
      EXPECT_EQ(row[3], "any");
      EXPECT_EQ(object->SetMetadata(id, kMetaValueDecimal, &kSampleDecimal, 7), kMetaOK);
      EXPECT_EQ(object->SetMetadata(id, kMetaValueText, u"x", 1), kMetaOK);
      EXPECT_EQ(object->Terminate(), kMetaOK);
      continue;
    }
    // "kMetaValueDate (4)": the code in brackets is the kind to pass.
    const ValueKind kind = static_cast<ValueKind>(std::stoul(row[2].substr(row[2].find('(') + 1)));
    const bool list = row[3] == "records";
    const std::uint32_t count = list ? 1 : static_cast<std::uint32_t>(std::stoul(row[3]));
    EXPECT_EQ(object->SetMetadata(id, kind, SampleOf(kind), count), kMetaOK);
    if (list) {
      EXPECT_EQ(object->SetMetadata(id, kind, SampleOf(kind), 0), kMetaOK) << "an empty list is taken";
    } else {
      EXPECT_EQ(object->SetMetadata(id, kind, SampleOf(kind), count + 1), kMetaErrWrongState);
    }
    const ValueKind other = kind == kMetaValueText ? kMetaValueInteger : kMetaValueText;
    EXPECT_EQ(object->SetMetadata(id, other, SampleOf(other), count), kMetaErrWrongState);
    EXPECT_EQ(object->Terminate(), kMetaOK);
    // Where it goes: the list the library's own tests hold against its packets.
    EXPECT_EQ(row[4], listed->sidecar);
    EXPECT_EQ(row[5], listed->property);
  }

  const std::vector<MetadataId> unlisted = UnlistedOnPage(page);
  EXPECT_FALSE(unlisted.empty()) << page;
  Host::MetadataPtr object = Open();
  for (MetadataId id : unlisted) {
    ++seen[id];
    EXPECT_EQ(object->SetMetadata(id, kMetaValueText, u"x", 1), kMetaErrInvalidArgument) << id;
  }
  EXPECT_EQ(object->Terminate(), kMetaOK);
  // Each identifier of the range once, in a row or among the unlisted; none beyond it.
  for (MetadataId id = kMetaIdFirst; id <= kMetaIdLast; ++id) EXPECT_EQ(seen[id], 1) << id;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMetaIdLast - kMetaIdFirst + 1));
}

// The two numbers after `lead` in `page`: "from 4 to 14".
std::pair<int, int> RangeAfter(const std::string& page, const std::string& lead) {
  const std::size_t at = page.find(lead);
  if (at == std::string::npos) return {1, 0};
  int first = 0, last = 0;
  if (std::sscanf(page.c_str() + at + lead.size(), "%d to %d", &first, &last) != 2) return {1, 0};
  return {first, last};
}

// Columns: constant, code, name written, frames per second, frame numbers dropped.
TEST_F(ReferencePages, timecodePageNamesWhatAnEncodeWritesForEachCode) {
  const std::string page = Page("timecode_formats.md");
  std::map<std::int32_t, std::string> named;
  for (const Row& row : TableRows(page)) {
    ASSERT_EQ(row.size(), 5u);
    named[std::stoi(row[1])] = row[2];
  }
  EXPECT_FALSE(named.empty());
  const auto [first, last] = RangeAfter(page, "Codes from ");
  const auto [firstWithTime, lastWithTime] = RangeAfter(page, "A timecode whose code is from ");
  ASSERT_EQ(first, 0) << page;  // the whole low 4 bits
  ASSERT_EQ(last, 15) << page;
  ASSERT_LE(firstWithTime, lastWithTime) << page;
  for (std::int32_t code = first; code <= last; ++code) {
    SCOPED_TRACE(code);
    Host::MetadataPtr object = Open();
    ASSERT_EQ(object->SetMetadata(kMetaIdTimecodeFormat, kMetaValueInteger, &code, 1), kMetaOK);
    const KMetaTimecode duration{code, 0, 1, 2, 3, 4};
    ASSERT_EQ(object->SetMetadata(kMetaIdDuration, kMetaValueTimecode, &duration, 1), kMetaOK);
    const std::string packet = Host::GetPacketUTF8(*object, &IKXMPMetadata::GetFileXMP);
    EXPECT_EQ(object->Terminate(), kMetaOK);
    // A code without a row has no name; a timecode outside the range is an empty text.
    EXPECT_EQ(LeafValue(packet, "TimecodeFormat"), named.count(code) ? named[code] : "");
    EXPECT_EQ(LeafValue(packet, "Duration"), code >= firstWithTime && code <= lastWithTime ? "1:2:3:4" : "");
  }
}

// Columns: constant, value, meaning.
TEST_F(ReferencePages, resultPageGivesEveryCodeWithItsValueAndMeaning) {
  std::set<std::string> expected;
#define KXMPMETA_RESULT(Name, Value, Meaning) expected.insert("kMeta" #Name);
#include "kxmpmeta/result_codes.def"
  std::set<std::string> listed;
  for (const Row& row : TableRows(Page("result_codes.md"))) {
    ASSERT_EQ(row.size(), 3u);
    const MetaResult value = static_cast<MetaResult>(std::stoul(row[1], nullptr, 16));
    EXPECT_EQ(row[0], Host::ResultName(value)) << row[1];
    EXPECT_EQ(row[2], Host::ResultMeaning(value)) << row[0];
    listed.insert(row[0]);
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
