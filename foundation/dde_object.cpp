/*
 * Supplies the intrusive count that frees DDE objects, CHSZ as the owner of one string handle and
 * its instance, and clipboard format names.
 */
#include "foundation/dde_object.h"

#include "foundation/dde_server.h"

using namespace platform::dde;

int32_t CDDECountedObject::Release() {
  const int32_t refs = --refs_;
  // The intrusive count owns the object: makeCounted allocated it, the last holder frees it.
  if (refs == 0) delete this;
  return refs;
}

// Frees any previous handle first; a null server or text leaves the wrapper empty.
void CHSZ::Set(const CDDEServer* server, const char* text) {
  Free();
  if (server == nullptr || text == nullptr) return;
  instance_ = server->instance();
  hsz_ = DdeCreateStringHandleA(instance_, text, CP_WINANSI);
}

void CHSZ::Free() {
  if (hsz_ != nullptr) DdeFreeStringHandle(instance_, hsz_);
  hsz_ = nullptr;
  instance_ = 0;
}

std::string GetClipboardFormatText(uint32_t fmt) {
  static const char* const names[] = {"TEXT", "BITMAP", "METAFILEPICT", "SYLK", "DIF", "TIFF",
                                      "OEMTEXT", "DIB", "PALETTE", "PENDATA", "RIFF", "WAVE",
                                      "UNICODETEXT", "ENHMETAFILE", "HDROP", "LOCALE"};
  // Maps 1 to 16 by position, so 13 gives "UNICODETEXT"; any other value gives an empty string.
  if (fmt >= 1 && fmt <= 16) return names[fmt - 1];
  return {};
}
