// What a control and its container say to each other beyond dispatch: the site through which
// the container gives the control its ambient properties (user mode above all) and the window
// it lives in, the control's side of being placed in that window, persistence through a
// property bag, and property pages. Each is an interface that an in-process object hands out
// through customInterface() under the id below; events travel through connection points
// (platform/connection_point.h).
//
// Windows are opaque handles here, so that this layer needs no user-interface library:
// platform/ui turns a handle into its widget and back. Everything belongs to the thread that
// created the control (its container's window thread).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace platform {

extern const Guid IID_IOleObject;
extern const Guid IID_IConnectionPointContainer;
extern const Guid IID_IPersistPropertyBag;
extern const Guid IID_ISpecifyPropertyPages;
extern const Guid IID_IPerPropertyBrowsing;
extern const Guid IID_IPropertyPage;

// The ambient property a site answers: whether the container runs (true) or is being designed.
inline constexpr int32_t DISPID_AMBIENT_USERMODE = -709;

// A window of the user interface, as platform/ui hands it over; null for none.
using WindowHandle = void*;

// The container's side of one control.
class ControlSite {
 public:
  // An ambient property; DISP_E_MEMBERNOTFOUND when the container has none of that id.
  virtual HRESULT GetAmbientProperty(int32_t dispid, Variant& value) = 0;
  // The window the control's own window is made a child of.
  virtual WindowHandle ParentWindow() = 0;

 protected:
  ~ControlSite() = default;
};

// The user-mode ambient of a site: true when the site does not answer it, as controls take it.
bool ambientUserMode(ControlSite* site);

// How the container wants the control's window.
struct ControlWindowOptions {
  std::string name;   // the window text it starts with
  bool visible = true;
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t id = 0;     // the child id the container knows it by
};

// The control's side (IOleObject with the little of in-place activation a hidden or simple
// control needs).
class OleControl {
 public:
  // Gives the control its site (null takes it away); the site outlives the control's use of it.
  virtual HRESULT SetClientSite(ControlSite* site) = 0;
  // Creates the control's window as a child of the site's parent window.
  virtual HRESULT CreateControlWindow(const ControlWindowOptions& options) = 0;
  // The control's window, null before it is created.
  virtual WindowHandle ControlWindow() = 0;
  // Destroys the control's window and lets go of the site.
  virtual HRESULT Close() = 0;

 protected:
  ~OleControl() = default;
};

// Named values a control saves its persistent properties in.
class PropertyBag {
 public:
  // E_INVALIDARG when the bag holds no value of that name.
  virtual HRESULT Read(std::string_view name, Variant& value) = 0;
  virtual HRESULT Write(std::string_view name, const Variant& value) = 0;

 protected:
  ~PropertyBag() = default;
};

// A property bag in memory; names compare without regard to case.
class MemoryPropertyBag final : public PropertyBag {
 public:
  HRESULT Read(std::string_view name, Variant& value) override;
  HRESULT Write(std::string_view name, const Variant& value) override;
  const std::map<std::string, Variant>& values() const { return values_; }

 private:
  std::map<std::string, Variant> values_;  // keys upper-cased
};

// Persistence of a control through a property bag.
class PersistPropertyBag {
 public:
  // Every persistent property to its default.
  virtual HRESULT InitNew() = 0;
  // Missing values take their defaults.
  virtual HRESULT Load(PropertyBag& bag) = 0;
  virtual HRESULT Save(PropertyBag& bag, bool clearDirty) = 0;
  // True when a persistent property changed since the last load or save that cleared it.
  virtual bool IsDirty() = 0;

 protected:
  ~PersistPropertyBag() = default;
};

// The class ids of the property pages that edit a control.
class SpecifyPropertyPages {
 public:
  virtual std::vector<Guid> GetPages() = 0;

 protected:
  ~SpecifyPropertyPages() = default;
};

// The page that edits one property; E_NOTIMPL when no page edits it.
class PerPropertyBrowsing {
 public:
  virtual HRESULT MapPropertyToPage(int32_t dispid, Guid& page) = 0;

 protected:
  ~PerPropertyBrowsing() = default;
};

inline constexpr HRESULT E_NOTIMPL = hresult(0x80004001);

// Status a page reports to its frame.
inline constexpr uint32_t PROPPAGESTATUS_DIRTY = 0x1;

// The frame around property pages.
class PropertyPageSite {
 public:
  virtual void OnStatusChange(uint32_t flags) = 0;

 protected:
  ~PropertyPageSite() = default;
};

// One property page (a class of its own, created by its class id).
class PropertyPage {
 public:
  virtual void SetPageSite(PropertyPageSite* site) = 0;
  // The objects the page edits (they outlive the page's use of them).
  virtual HRESULT SetObjects(std::span<ComObject* const> objects) = 0;
  // The page's caption for the frame's tab.
  virtual std::string Title() = 0;
  // Creates the page's window as a child of parent and fills it from the objects.
  virtual HRESULT Activate(WindowHandle parent) = 0;
  virtual WindowHandle PageWindow() = 0;
  virtual HRESULT Deactivate() = 0;
  virtual bool IsPageDirty() = 0;
  // Writes the edited values to the objects.
  virtual HRESULT Apply() = 0;

 protected:
  ~PropertyPage() = default;
};

}  // namespace platform
