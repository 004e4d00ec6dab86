/*
 * Builds the tabbed property dialog. The constructor lays out the tabs and OK, Cancel and Apply,
 * then creates each page by class id, gives it this frame as site and the objects to edit, and
 * activates it inside a holder widget. A page is kept only if every step succeeds. Pages report
 * dirtiness through OnStatusChange, which enables Apply. Both Apply and OK run ApplyAll, and OK
 * closes the dialog only when every dirty page applied.
 */
#include "platform/ui/property_frame.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/ui/control_window.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {

PropertyFrame::PropertyFrame(QWidget* parent, const std::string& caption, std::vector<ComObject*> objects,
                             const std::vector<Guid>& pages)
    : QDialog(parent), objects_(std::move(objects)) {
  setWindowTitle(toQString(caption));
  tabs_ = new QTabWidget(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  apply_ = buttons->button(QDialogButtonBox::Apply);
  // Apply is enabled only when a page reports itself dirty.
  apply_->setEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  // accept is virtual, so OK reaches the override below, which applies the pages first.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, [this] { ApplyAll(); });

  for (const Guid& clsid : pages) {
    std::unique_ptr<ComObject> object;
    // A page that fails to be created, is no property page, or fails to activate is skipped, so
    // PageCount can be lower than the number of ids given.
    if (failed(createInstance(clsid, CLSCTX_INPROC_SERVER, object))) continue;
    auto* page = static_cast<PropertyPage*>(object->customInterface(IID_IPropertyPage));
    if (page == nullptr) continue;
    page->SetPageSite(this);
    page->SetObjects(objects_);
    auto* holder = new QWidget(tabs_);
    auto* holderLayout = new QVBoxLayout(holder);
    // The holder gives the page a parent window to activate in; on failure it is deleted, so no
    // empty widget stays behind.
    if (failed(page->Activate(handleOf(holder)))) {
      delete holder;
      continue;
    }
    holderLayout->addWidget(widgetOf(page->PageWindow()));
    tabs_->addTab(holder, toQString(page->Title()));
    pages_.push_back({std::move(object), page});
  }
}

PropertyFrame::~PropertyFrame() {
  for (auto& entry : pages_) {
    // Each page is deactivated and loses its site before its window is destroyed.
    entry.page->Deactivate();
    entry.page->SetPageSite(nullptr);
  }
  delete tabs_;  // the page windows go before their modules may be unloaded
  pages_.clear();
}

void PropertyFrame::OnStatusChange(uint32_t flags) {
  if (flags & PROPPAGESTATUS_DIRTY) apply_->setEnabled(true);
}

bool PropertyFrame::ApplyAll() {
  for (auto& entry : pages_) {
    // The first failing Apply stops the loop: later pages are not applied and Apply stays enabled.
    if (entry.page->IsPageDirty() && failed(entry.page->Apply())) return false;
  }
  apply_->setEnabled(false);
  return true;
}

void PropertyFrame::accept() {
  // If a page refuses, OK leaves the dialog open.
  if (ApplyAll()) QDialog::accept();
}

bool showControlProperties(QWidget* parent, const std::string& caption, ComObject& control) {
  // A control without ISpecifyPropertyPages, or one naming no pages, shows nothing.
  auto* specify = static_cast<SpecifyPropertyPages*>(control.customInterface(IID_ISpecifyPropertyPages));
  if (specify == nullptr) return false;
  const std::vector<Guid> pages = specify->GetPages();
  if (pages.empty()) return false;
  // The frame edits only this control, runs modally and is destroyed on return.
  PropertyFrame frame(parent, caption, {&control}, pages);
  frame.exec();
  return true;
}

}  // namespace platform::ui
