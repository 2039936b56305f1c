// Writes the reference's pages of the metadata items, the result codes and
// the timecode formats (Doxygen Markdown) from the rows of the .def files, so
// that those lists live only in the rows. Run by the docs target:
//
//   kxmpmeta_reference_pages OUTDIR
//
// writes OUTDIR/metadata_items.md, result_codes.md and timecode_formats.md.
#include <kxmpmeta/kxmpmeta.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace Kelmaran;

namespace {

// One row of the items page. A reserved row carries only its identifier and name, so its other
// fields are empty or 0; elsewhere a count of 0 marks an item that takes a list of records.
struct Item {
  MetadataId id;
  std::string_view name;
  bool reserved;
  std::string_view kindName;
  ValueKind kind;
  std::uint32_t count;
  std::string_view key;
  std::string_view sidecar;
  std::string_view property;
  std::string_view meaning;
  std::string_view unit;
};

// Name is expanded through kMetaId##Name and Kind through kMetaValue##Kind,
// so a row whose constant or kind does not exist stops the build here too.
const Item kItems[] = {
#define KXMPMETA_ITEM(Name, Id, Kind, Count, Key, Sidecar, Property, Meaning, Unit) \
  {kMetaId##Name, #Name, false, #Kind, kMetaValue##Kind, Count, Key, #Sidecar, Property, Meaning, Unit},
#define KXMPMETA_RESERVED_ITEM(Name, Id) {kMetaId##Name, #Name, true, "", 0, 0, "", "", "", "", ""},
#include "kxmpmeta/metadata_items.def"
};

struct Result {
  std::string_view name;
  MetaResult value;
  std::string_view meaning;
};

// The value comes from the public constant and not from the row's Value argument, so the page
// shows what a host compiles against.
const Result kResults[] = {
#define KXMPMETA_RESULT(Name, Value, Meaning) {#Name, kMeta##Name, Meaning},
#include "kxmpmeta/result_codes.def"
};

struct TimecodeFormat {
  std::string_view name;
  std::int32_t code;
  std::string_view text;
  int framesPerSecond;
  int droppedFrames;
};

const TimecodeFormat kFormats[] = {
#define KXMPMETA_TIMECODE_FORMAT(Name, Code, Text, FramesPerSecond, DroppedFrames) \
  {#Name, kMetaTimecode##Name, Text, FramesPerSecond, DroppedFrames},
#include "kxmpmeta/timecode_formats.def"
};

// Both pairs are inclusive bounds: the first covers the codes as a whole, the second those whose
// timecodes are written as text.
struct TimecodeCodes {
  int first, last, firstWithTime, lastWithTime;
};

// The .def is included a second time, now for its range row. The macro expands to four bare values
// without braces or a trailing comma, so exactly one such row can exist and its order must match
// the struct's members.
const TimecodeCodes kCodes = {
#define KXMPMETA_TIMECODE_CODES(First, Last, FirstWithTime, LastWithTime) First, Last, FirstWithTime, LastWithTime
#include "kxmpmeta/timecode_formats.def"
};

// A '|' or a line break in a row's text would end its table cell or row.
bool Fits(std::string_view text) { return text.find_first_of("|\n\r`") == std::string_view::npos; }

// Writes a Markdown table straight into a stream it only refers to, so the stream must outlive it.
// Cells go out unescaped, which is why RowsFit has to pass first, and no call compares a row's
// length with the heads: each caller must give as many cells as there are heads, in the same
// order.
class Table {
 public:
  // The heads and the rule below them are written on construction, so text meant to stand above
  // the table must be in the stream before. Three heads give the rule "|---|---|---|".
  explicit Table(std::ostream& out, std::initializer_list<std::string_view> heads) : out_(out) {
    Row(std::vector<std::string>(heads.begin(), heads.end()));
    std::string rule = "|";
    for (std::size_t i = 0; i < heads.size(); ++i) rule += "---|";
    out_ << rule << '\n';
  }
  // An empty cell still gets its closing bar, so the cells after it stay in their columns.
  void Row(const std::vector<std::string>& cells) {
    out_ << '|';
    for (const std::string& cell : cells) out_ << ' ' << cell << " |";
    out_ << '\n';
  }

 private:
  std::ostream& out_;
};

std::string Code(std::string_view text) { return "`" + std::string(text) + "`"; }

// The buffer needs 11 bytes: "0x", eight digits and the terminator. The cast prints a code with
// its top bit set as its bit pattern, without a sign.
std::string Hex(MetaResult value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// "1051, 1055–1078": the identifiers of the range that name no item.
std::string Unlisted() {
  // One flag for each identifier, with 1 added because both ends belong to the range. An item's
  // identifier must lie inside it, since it is used as an index without a check. Reserved rows
  // count as listed.
  std::vector<bool> listed(static_cast<std::size_t>(kMetaIdLast - kMetaIdFirst + 1));
  for (const Item& item : kItems) listed[static_cast<std::size_t>(item.id - kMetaIdFirst)] = true;
  std::string text;
  for (MetadataId id = kMetaIdFirst; id <= kMetaIdLast; ++id) {
    if (listed[static_cast<std::size_t>(id - kMetaIdFirst)]) continue;
    // Stretches the run to its last unlisted identifier; the bound is tested first, so the flag
    // read never passes the end. For the run 1055 to 1078, last stops at 1078, "1055–1078" is
    // appended, and setting id to 1078 lets the loop's increment go on at 1079. A run of one is
    // written as a single number.
    MetadataId last = id;
    while (last < kMetaIdLast && !listed[static_cast<std::size_t>(last + 1 - kMetaIdFirst)]) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(id);
    if (last > id) text += "–" + std::to_string(last);
    id = last;
  }
  return text;
}

std::string ItemsPage() {
  std::ostringstream out;
  out << "# Metadata items {#metadata_items}\n\n"
         "Every item that `SetMetadata` takes: the identifier and its constant, the value kind and count "
         "the call must give (any other kind or count answers `kMetaErrWrongState`), the packet it is "
         "written to and the XMP property it becomes, as the packet names it. A count of \"records\" is "
         "the number of records in the list; 0 is taken and writes nothing. The job key is the item's "
         "name in the command-line host's JSON jobs.\n\n";
  // Both kinds of row below must fill these nine columns in this order.
  Table table(out, {"id", "constant", "kind", "count", "packet", "XMP property", "meaning", "unit", "job key"});
  for (const Item& item : kItems) {
    if (item.reserved) {
      // A reserved row has no kind, property or key to show, so fixed words fill those cells, and
      // the job key stays empty instead of becoming an empty code span.
      table.Row({std::to_string(item.id), Code("kMetaId" + std::string(item.name)), "any", "any", "none",
                 "none: taken with any value and written nowhere", "reserved", "", ""});
      continue;
    }
    const std::string count = item.count == 0 ? "records" : std::to_string(item.count);
    table.Row({std::to_string(item.id), Code("kMetaId" + std::string(item.name)),
               Code("kMetaValue" + std::string(item.kindName)) + " (" + std::to_string(item.kind) + ")", count,
               std::string(item.sidecar), Code(item.property), std::string(item.meaning), std::string(item.unit),
               Code(item.key)});
  }
  // Empty when each identifier of the range has a row; the parentheses are then left out and the
  // sentence still reads whole.
  const std::string unlisted = Unlisted();
  out << "\nIdentifiers from " << kMetaIdFirst << " to " << kMetaIdLast << " without a row";
  if (!unlisted.empty()) out << " (" << unlisted << ")";
  out << ", and all outside that range, name no item: `SetMetadata` answers `kMetaErrInvalidArgument`.\n";
  return out.str();
}

std::string ResultsPage() {
  std::ostringstream out;
  out << "# Result codes {#result_codes}\n\n"
         "The `MetaResult` codes. Each call's documentation says which of them it returns and when. "
         "Compare a result with `kMetaOK`: not every failure has its top bit set.\n\n";
  Table table(out, {"constant", "value", "meaning"});
  for (const Result& result : kResults)
    table.Row({Code("kMeta" + std::string(result.name)), Hex(result.value), std::string(result.meaning)});
  return out.str();
}

// The ranges in the introduction come from kCodes, so the prose follows the .def just as the table
// does.
std::string FormatsPage() {
  std::ostringstream out;
  out << "# Timecode formats {#timecode_formats}\n\n"
         "The format codes of a `KMetaTimecode` (its low 4 bits) and of the `kMetaIdTimecodeFormat` item, "
         "with the name that item writes for each. Codes from "
      << kCodes.first << " to " << kCodes.last
      << " without a row have no name, and the item writes an empty text for them. A timecode whose code is "
         "from "
      << kCodes.firstWithTime << " to " << kCodes.lastWithTime
      << " is written as \"hours:minutes:seconds:frames\"; with any other code it is written as an empty "
         "text.\n\n";
  Table table(out, {"constant", "code", "name written", "frames per second", "frame numbers dropped"});
  for (const TimecodeFormat& format : kFormats) {
    // A format with droppedFrames 2 reads "2 at each minute not divisible by ten"; 0 reads "none".
    const std::string dropped = format.droppedFrames == 0
                                    ? "none"
                                    : std::to_string(format.droppedFrames) + " at each minute not divisible by ten";
    // A rate of 0 in the row stands for a format without a known rate.
    table.Row({Code("kMetaTimecode" + std::string(format.name)), std::to_string(format.code), Code(format.text),
               format.framesPerSecond == 0 ? "unknown" : std::to_string(format.framesPerSecond), dropped});
  }
  return out.str();
}

// Goes through all rows instead of stopping at the first bad one, so a single run reports each
// text that needs changing. Constant names, kinds and packet names are turned into strings from
// macro arguments and are not checked here.
bool RowsFit() {
  bool fit = true;
  auto check = [&fit](std::string_view what, std::string_view text) {
    if (Fits(text)) return;
    std::cerr << "kxmpmeta_reference_pages: " << what << " \"" << text
              << "\" holds a character that would break its table ('|', '`' or a line break)\n";
    fit = false;
  };
  for (const Item& item : kItems)
    for (std::string_view text : {item.key, item.property, item.meaning, item.unit}) check(item.name, text);
  for (const Result& result : kResults) check(result.name, result.meaning);
  for (const TimecodeFormat& format : kFormats) check(format.name, format.text);
  return fit;
}

// A path that cannot be opened needs no check of its own: the stream is then already in a failed
// state, the output is dropped and the test at the end reports it. Folders are not created, so
// OUTDIR must exist.
bool Write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes what is still buffered, so a write error that shows only then, as on a full
  // disk, is seen by the test below.
  file.close();
  if (!file) {
    std::cerr << "kxmpmeta_reference_pages: cannot write " << path << '\n';
    return false;
  }
  return true;
}

}  // namespace

// Exits with 2 for wrong usage, 1 for an unfit row or a failed write, and 0 once the three pages
// are written. The rows are checked before any file is opened, so a bad row leaves earlier pages
// as they were.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kxmpmeta_reference_pages OUTDIR\n";
    return 2;
  }
  if (!RowsFit()) return 1;
  const std::string dir = argv[1];
  // The first failed write ends the chain: later pages are neither built nor written, while those
  // already written stay.
  const bool written = Write(dir + "/metadata_items.md", ItemsPage()) &&
                       Write(dir + "/result_codes.md", ResultsPage()) &&
                       Write(dir + "/timecode_formats.md", FormatsPage());
  return written ? 0 : 1;
}
