/*
 * Checks one metadata call against its table row and passes the value to the row's writer,
 * returning a result code in every case because no exception may leave the noexcept entry point.
 */
#include "mapping/setter.hpp"

#include "mapping/property_table.hpp"
#include "platform/xmp_toolkit.hpp"

namespace Kelmaran {

namespace {

TXMPMeta& DocumentOf(const DocumentSet& documents, Target target) {
  switch (target) {
    case Target::Video:
      return *documents.video;
    case Target::Audio:
      return *documents.audio;
    default:
      return *documents.file;
  }
}

bool KindAndCountFit(const PropertyRow& row, ValueKind valueKind, std::uint32_t count) {
  // A list fits with any count, while a single value needs exactly its row's count, such as 2 for
  // the frame size.
  if (row.sort == RowSort::List) return valueKind == row.kind;
  return count == row.count && valueKind == row.kind;
}

}  // namespace

MetaResult SetMetadataItem(const DocumentSet& documents, MetadataId id, ValueKind valueKind, const void* value,
                           std::uint32_t count, WriteScratch& scratch) noexcept {
  if (value == nullptr) return kMetaErrInvalidArgument;
  if (documents.file == nullptr || documents.video == nullptr || documents.audio == nullptr) return kMetaErrWrongState;
  try {
    const PropertyRow* row = FindRow(id);
    if (row == nullptr) return kMetaErrInvalidArgument;
    // Comes before the kind check, which this row must skip, and before the write call, as its
    // writer is null.
    if (row->sort == RowSort::Ignored) return kMetaOK;
    if (!KindAndCountFit(*row, valueKind, count)) return kMetaErrWrongState;
    if (row->sort == RowSort::List && count == 0) return kMetaOK;
    row->write(DocumentOf(documents, row->target), *row, value, count, scratch);
    scratch.Trim();
    return kMetaOK;
  } catch (...) {
    scratch.Trim();
    return kMetaErrException;
  }
}

}  // namespace Kelmaran
