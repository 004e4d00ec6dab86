// The control's property page "Services": a check list of service groups, "All Services" and an
// edit field bound to ListenServices as a decimal number. Opening the page checks the rows the
// control's mask selects; each click computes the mask again into the edit field, and Apply
// writes it to the control.
//
// Owned by the property frame on the window thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ole_control.h"

class QCheckBox;
class QLineEdit;
class QListWidget;

namespace quandel {

// One row of the check list and the services it stands for.
struct ServiceRow {
  int textId;
  int32_t mask;
};
extern const ServiceRow kServiceRows[4];

// The dialog (resource 100): label, check list 204, edit 205, check box 206.
class QuandelPropPageWidget final : public QWidget {
 public:
  explicit QuandelPropPageWidget(QWidget* parent = nullptr);

  // Fills the page from a mask.
  void SetValue(int32_t value);
  // The edit field as a number; false when it holds none.
  bool Value(int32_t& value) const;
  // Recomputes the mask from the rows and "All Services", as a click does.
  void Recompute();
  bool Modified() const { return modified_; }
  void SetModified(bool modified);
  std::function<void()> onModified;

  QListWidget& List() { return *list_; }
  QCheckBox& AllServices() { return *all_; }
  QLineEdit& Edit() { return *edit_; }

 private:
  void onRowsChanged();
  QListWidget* list_;
  QCheckBox* all_;
  QLineEdit* edit_;
  bool updating_ = false;
  bool modified_ = false;
};

class CQuandelPropPage final : public platform::ComObject, public platform::PropertyPage {
 public:
  CQuandelPropPage() = default;
  ~CQuandelPropPage() override;

  platform::HRESULT QueryInterface(const platform::Guid& iid) override;
  platform::HRESULT Invoke(int32_t dispid, std::span<const platform::Variant> args, platform::Variant& result) override;
  void* customInterface(const platform::Guid& iid) override;

  void SetPageSite(platform::PropertyPageSite* site) override { site_ = site; }
  platform::HRESULT SetObjects(std::span<platform::ComObject* const> objects) override;
  std::string Title() override;
  platform::HRESULT Activate(platform::WindowHandle parent) override;
  platform::WindowHandle PageWindow() override { return page_.data(); }
  platform::HRESULT Deactivate() override;
  bool IsPageDirty() override { return page_ && page_->Modified(); }
  platform::HRESULT Apply() override;

 private:
  platform::PropertyPageSite* site_ = nullptr;
  std::vector<platform::ComObject*> objects_;
  QPointer<QuandelPropPageWidget> page_;
};

}  // namespace quandel
