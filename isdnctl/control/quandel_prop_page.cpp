/*
 * Makes the Services property page: a widget whose check list rows stand for bits of
 * ListenServices, and a page object that moves that value between the widget and the controls
 * given by SetObjects. Activate creates the widget, reads the first object's value into it and
 * clears the dirty mark. Clicks run Recompute, which writes the new mask into the edit field and
 * marks the page dirty, which reaches the page site through onModified. Apply parses the edit
 * field and writes the number to every object. The updating_ flag keeps the widget's own check
 * changes from re-entering the handlers.
 */
#include "isdnctl/quandel_prop_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "isdnctl/quandel_ids.h"
#include "platform/dispatch.h"
#include "platform/ui/qt_text.h"
#include "quandel_texts.h"

namespace quandel {

using platform::HRESULT;

// Row i of the list is kServiceRows[i]; SetValue and Recompute match rows to masks by that index.
const ServiceRow kServiceRows[4] = {
    {kRowUndefined, ISDN_SERVICES_Unknown},
    {kRowSpeech, 0x12},
    {kRowData, ISDN_SERVICES_Data},
    {kRowFax, ISDN_SERVICES_FaxGroup},
};

namespace {
QString text(QuandelTextId id) { return platform::ui::toQString(quandelText(id)); }
}  // namespace

QuandelPropPageWidget::QuandelPropPageWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("100"));
  auto* label = new QLabel(text(kActiveServices), this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("204"));
  label->setBuddy(list_);
  for (const ServiceRow& row : kServiceRows) {
    auto* item = new QListWidgetItem(text(static_cast<QuandelTextId>(row.textId)), list_);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
  }
  all_ = new QCheckBox(text(kAllServices), this);
  all_->setObjectName(QStringLiteral("206"));
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("205"));
  auto* layout = new QGridLayout(this);
  layout->addWidget(label, 0, 0, 1, 2);
  layout->addWidget(list_, 1, 0, 1, 2);
  layout->addWidget(all_, 2, 0);
  layout->addWidget(edit_, 2, 1);
  // Four rows, all of them whole, as the dialog showed them.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Sized to show every row whole with no scroll bars: one row's height times the row count, plus
  // both frames and 2 pixels.
  list_->setFixedHeight(list_->sizeHintForRow(0) * list_->count() + 2 * list_->frameWidth() + 2);
  list_->setMinimumWidth(list_->sizeHintForColumn(0) + 2 * list_->frameWidth() + 8);

  // Bound to clicked rather than toggled, so setChecked calls from code do not recompute.
  connect(all_, &QCheckBox::clicked, this, [this] { Recompute(); });
  connect(list_, &QListWidget::itemChanged, this, [this] { onRowsChanged(); });
  // Selecting a row, even without changing its check, also unticks All Services and recomputes.
  connect(list_, &QListWidget::currentRowChanged, this, [this] { onRowsChanged(); });
  // Typing only marks the page dirty; Apply reads whatever text is typed.
  connect(edit_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
}

void QuandelPropPageWidget::SetModified(bool modified) {
  modified_ = modified;
  // Only a change to dirty is reported; clearing is silent.
  if (modified && onModified) onModified();
}

void QuandelPropPageWidget::SetValue(int32_t value) {
  updating_ = true;
  // Bit 1 means all services and checks every row; otherwise a row is checked when its mask shares
  // a bit with the value, and the edit field shows the value unchanged.
  const bool all = (value & 1) != 0;
  all_->setChecked(all);
  for (int i = 0; i < list_->count(); ++i)
    list_->item(i)->setCheckState(all || (kServiceRows[i].mask & value) != 0 ? Qt::Checked : Qt::Unchecked);
  edit_->setText(QString::number(value));
  updating_ = false;
}

void QuandelPropPageWidget::onRowsChanged() {
  if (updating_) return;
  updating_ = true;
  // A click on a row unticks All Services while updating_ is set, so the check box change does not
  // recompute twice.
  all_->setChecked(false);
  updating_ = false;
  Recompute();
}

void QuandelPropPageWidget::Recompute() {
  if (updating_) return;
  updating_ = true;
  int32_t value = 0;
  // With All Services ticked the mask is 1 whatever the rows say, and every row is checked to
  // match.
  if (all_->isChecked()) {
    value = 1;
    for (int i = 0; i < list_->count(); ++i) list_->item(i)->setCheckState(Qt::Checked);
  } else {
    for (int i = 0; i < list_->count(); ++i) {
      if (list_->item(i)->checkState() == Qt::Checked) value |= kServiceRows[i].mask;
    }
    // With nothing checked the mask becomes 2 and the second row is checked, so the page never
    // yields 0.
    if (value == 0) {
      value = 2;
      list_->item(1)->setCheckState(Qt::Checked);
    }
  }
  edit_->setText(QString::number(value));
  updating_ = false;
  // Marked dirty after updating_ is cleared, so the site's reaction cannot be blocked by it.
  SetModified(true);
}

bool QuandelPropPageWidget::Value(int32_t& value) const {
  // Surrounding blanks are dropped and the rest is read in base 10; an empty field holds no
  // number.
  const std::string digits = edit_->text().trimmed().toStdString();
  if (digits.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(digits.c_str(), &end, 10);
  // Trailing characters or an out of range value fail and leave value untouched: " 42 " gives 42,
  // "12x" fails, and "-1" passes.
  if (*end != '\0' || errno == ERANGE || parsed < std::numeric_limits<int32_t>::min() ||
      parsed > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

// The widget dies with the page object.
CQuandelPropPage::~CQuandelPropPage() { Deactivate(); }

HRESULT CQuandelPropPage::QueryInterface(const platform::Guid& iid) {
  return iid == platform::IID_IUnknown || iid == platform::IID_IPropertyPage ? platform::S_OK : platform::E_NOINTERFACE;
}

// The page exposes no dispatch members.
HRESULT CQuandelPropPage::Invoke(int32_t, std::span<const platform::Variant>, platform::Variant&) {
  return platform::DISP_E_MEMBERNOTFOUND;
}

void* CQuandelPropPage::customInterface(const platform::Guid& iid) {
  return iid == platform::IID_IPropertyPage ? static_cast<platform::PropertyPage*>(this) : nullptr;
}

HRESULT CQuandelPropPage::SetObjects(std::span<platform::ComObject* const> objects) {
  // The pointers are kept but not owned; Activate and Apply use them later.
  objects_.assign(objects.begin(), objects.end());
  return platform::S_OK;
}

std::string CQuandelPropPage::Title() { return quandelText(kPageCaption); }

HRESULT CQuandelPropPage::Activate(platform::WindowHandle parent) {
  // A second Activate without Deactivate is refused.
  if (page_) return platform::E_UNEXPECTED;
  page_ = new QuandelPropPageWidget(static_cast<QWidget*>(parent));
  page_->onModified = [this] {
    if (site_) site_->OnStatusChange(platform::PROPPAGESTATUS_DIRTY);
  };
  // Only the first object is read; with none, or when the read fails, the page starts at 1.
  int32_t value = 1;
  if (!objects_.empty()) {
    platform::Variant read;
    if (platform::succeeded(platform::getProperty(*objects_.front(), DISPID_ListenServices, read))) value = read.intValue();
  }
  page_->SetValue(value);
  // Filling the page is not an edit, so it starts clean.
  page_->SetModified(false);
  return platform::S_OK;
}

HRESULT CQuandelPropPage::Deactivate() {
  // Deleting a null widget, as after an earlier Deactivate, does nothing.
  delete page_.data();
  return platform::S_OK;
}

HRESULT CQuandelPropPage::Apply() {
  if (!page_) return platform::E_UNEXPECTED;
  int32_t value = 0;
  // Text that is not a number fails with E_INVALIDARG before any object is written.
  if (!page_->Value(value)) return platform::E_INVALIDARG;
  // Stops at the first failing write: earlier objects keep the new value and the page stays dirty.
  for (platform::ComObject* object : objects_) {
    if (const HRESULT hr = platform::putProperty(*object, DISPID_ListenServices, platform::Variant(value));
        platform::failed(hr))
      return hr;
  }
  page_->SetModified(false);
  return platform::S_OK;
}

}  // namespace quandel
