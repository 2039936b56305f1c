/*
 * Builds the component object, which starts with one reference; QueryInterface adds the caller's
 * and Release drops the first, leaving the caller the only owner.
 */
#include "component/xmp_metadata.hpp"

extern "C" KXMPMETA_EXPORT Kelmaran::MetaResult CreateXMPMetadata(Kelmaran::IKXMPMetadata** object) {
  using namespace Kelmaran;
  if (object == nullptr) return kMetaErrNullPointer;
  MetaResult result = kMetaOK;
  try {
    auto* created = new CXMPMetadata();
    created->QueryInterface(IID_IKXMPMetadata, reinterpret_cast<void**>(object));
    created->Release();
  } catch (...) {
    result = kMetaErrUnexpected;
  }
  if (*object == nullptr) result = kMetaErrWrongState;
  return result;
}
