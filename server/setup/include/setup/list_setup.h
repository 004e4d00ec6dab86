// The list dialogs' models: the messages setup (check list with reordering), the sources setup
// and the outputs setup. Each works on copies of the document's objects, which it owns; the
// document takes them back only on OK. Window thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/in_port.h"
#include "core/message.h"
#include "core/out_port.h"

namespace setup {

// Which buttons a list dialog enables.
struct ListButtons {
  bool edit = false;
  bool remove = false;
  bool up = false;
  bool down = false;
  bool operator==(const ListButtons&) const = default;
};

// The selection rules the list dialogs share: -1 is no selection.
class ListSelection {
 public:
  int selection() const { return selection_; }
  void Select(int index, int count) { selection_ = index >= 0 && index < count ? index : -1; }
  // Where a new item goes: after the selected one, at the top when none is selected.
  int InsertPosition() const { return selection_ + 1; }
  // After the selected item was removed: the one that took its place, or the new last one.
  void AfterRemove(int count) { selection_ = count == 0 ? -1 : std::min(selection_, count - 1); }
  ListButtons Buttons(int count, bool reorder) const;

 private:
  int selection_ = -1;
};

// Messages setup: each item's check box is the message's Active flag.
class MessagesSetupModel {
 public:
  // Copies of the messages; the first is selected.
  explicit MessagesSetupModel(const core::CMessageArray& messages);

  int count() const { return static_cast<int>(messages_.size()); }
  const core::CMessage& message(int index) const { return messages_[static_cast<size_t>(index)]; }
  // The row text: name, TAB, triggers, each cut.
  std::string ItemText(int index) const { return message(index).DescribeMessage(); }
  bool IsChecked(int index) const { return message(index).Active; }
  void SetChecked(int index, bool checked) { messages_[static_cast<size_t>(index)].Active = checked; }

  int selection() const { return selection_.selection(); }
  void Select(int index) { selection_.Select(index, count()); }
  ListButtons Buttons() const { return selection_.Buttons(count(), true); }

  // A new message after the selection (at the top without one), selected.
  void InsertNew(core::CMessage message);
  // The selected message's fields take those of the edited one; it stays selected.
  void ReplaceSelected(const core::CMessage& edited);
  void DeleteSelected();
  void MoveUp();
  void MoveDown();

  // The dialog's messages, for the document on OK.
  core::CMessageArray TakeMessages() { return std::move(messages_); }

 private:
  core::CMessageArray messages_;
  ListSelection selection_;
};

// What the sources and outputs setups share: an owned list of copies without reordering.
class PortList {
 public:
  virtual ~PortList() = default;
  virtual int count() const = 0;
  // Name, TAB, type and parameters.
  virtual std::string ItemText(int index) const = 0;
  virtual void DeleteSelected() = 0;

  int selection() const { return selection_.selection(); }
  void Select(int index) { selection_.Select(index, count()); }
  ListButtons Buttons() const { return selection_.Buttons(count(), false); }

 protected:
  ListSelection selection_;
};

template <class Array>
class PortListOf : public PortList {
 public:
  using Item = typename Array::value_type::element_type;

  // Copies of the items; the first is selected.
  explicit PortListOf(const Array& items) {
    for (const auto& item : items) items_.push_back(std::make_unique<Item>(*item));
    Select(0);
  }
  int count() const override { return static_cast<int>(items_.size()); }
  Item& item(int index) { return *items_[static_cast<size_t>(index)]; }
  const Item& item(int index) const { return *items_[static_cast<size_t>(index)]; }
  // A new item after the selection (at the top without one), selected.
  void InsertNew(std::unique_ptr<Item> added) {
    const int at = selection_.InsertPosition();
    items_.insert(items_.begin() + at, std::move(added));
    Select(at);
  }
  // Removes the selected item; the one that took its place is selected, or the new last one.
  void DeleteSelected() override {
    if (selection() < 0) return;
    items_.erase(items_.begin() + selection());
    selection_.AfterRemove(count());
  }
  // The dialog's items, for the document on OK.
  Array Take() { return std::move(items_); }

 protected:
  Array items_;
};

class SourcesSetupModel : public PortListOf<core::CInPortArray> {
 public:
  // The outputs are the document's, for the output choice of the source editor.
  SourcesSetupModel(const core::CInPortArray& sources, const core::COutPortArray& outputs)
      : PortListOf(sources), outputs_(outputs) {}
  std::string ItemText(int index) const override { return item(index).DescribeSource(true); }
  const core::COutPortArray& outputs() const { return outputs_; }

 private:
  const core::COutPortArray& outputs_;
};

// A new output gets the smallest free Id.
class OutputsSetupModel : public PortListOf<core::COutPortArray> {
 public:
  using PortListOf::PortListOf;
  std::string ItemText(int index) const override { return item(index).DescribeOutput(true); }
  // The smallest Id from 1 upward that no output of the list uses.
  int32_t NewId() const;
};

}  // namespace setup
