/*
 * Reads a control site's ambient user mode, and keeps properties in a memory bag whose names are
 * matched without regard to case because Read and Write both fold them with toUpper1252.
 */
#include "platform/ole_control.h"

#include "platform/dispatch.h"
#include "platform/text.h"

namespace platform {

const Guid IID_IOleObject = guidFromString("{00000112-0000-0000-C000-000000000046}");
const Guid IID_IConnectionPointContainer = guidFromString("{B196B284-BAB4-101A-B69C-00AA00341D07}");
const Guid IID_IPersistPropertyBag = guidFromString("{37D84F60-42CB-11CE-8135-00AA004BB851}");
const Guid IID_ISpecifyPropertyPages = guidFromString("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
const Guid IID_IPerPropertyBrowsing = guidFromString("{376BD3AA-3845-101B-84ED-08002B2EC713}");
const Guid IID_IPropertyPage = guidFromString("{B196B28D-BAB4-101A-B69C-00AA00341D07}");

// Defaults to user mode (true) when there is no site, when the site lacks the property, or when
// its value does not convert to a bool.
bool ambientUserMode(ControlSite* site) {
  if (site == nullptr) return true;
  Variant value;
  if (failed(site->GetAmbientProperty(DISPID_AMBIENT_USERMODE, value))) return true;
  Variant flag;
  return succeeded(changeType(value, Variant::Type::Bool, flag)) ? flag.boolValue() : true;
}

HRESULT MemoryPropertyBag::Read(std::string_view name, Variant& value) {
  const auto found = values_.find(toUpper1252(name));
  if (found == values_.end()) return E_INVALIDARG;
  value = found->second;
  return S_OK;
}

HRESULT MemoryPropertyBag::Write(std::string_view name, const Variant& value) {
  if (name.empty()) return E_INVALIDARG;
  // An empty name is refused, and a second write under any casing of a name replaces the first.
  values_[toUpper1252(name)] = value;
  return S_OK;
}

}  // namespace platform
