// The frame around property pages: a dialog with one tab per page and OK, Cancel and Apply, as
// the original platform builds it for a control's pages. Pages are created by their class ids
// (in-process servers) and edit the objects given.
//
// Window thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/ole_control.h"

class QPushButton;
class QTabWidget;

namespace platform::ui {

class PropertyFrame final : public QDialog, private PropertyPageSite {
 public:
  PropertyFrame(QWidget* parent, const std::string& caption, std::vector<ComObject*> objects,
                const std::vector<Guid>& pages);
  ~PropertyFrame() override;

  // Pages that could be created and activated.
  int PageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage& Page(int index) { return *pages_[index].page; }
  // Applies every dirty page; false when a page refused (the frame stays open then).
  bool ApplyAll();

  QPushButton& ApplyButton() { return *apply_; }

 private:
  struct Entry {
    std::unique_ptr<ComObject> object;
    PropertyPage* page;
  };
  void OnStatusChange(uint32_t flags) override;
  void accept() override;

  std::vector<ComObject*> objects_;
  std::vector<Entry> pages_;
  QTabWidget* tabs_;
  QPushButton* apply_;
};

// The property pages of a control (SpecifyPropertyPages), in a modal frame; false when the
// control names none.
bool showControlProperties(QWidget* parent, const std::string& caption, ComObject& control);

}  // namespace platform::ui
