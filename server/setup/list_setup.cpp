/*
 * Implements the selection and button rules of the list dialogs and the messages list's edits;
 * every edit leaves the selection on the item just inserted or moved, or on its successor after a
 * removal.
 */
#include "setup/list_setup.h"

#include <algorithm>
#include <utility>

namespace setup {

ListButtons ListSelection::Buttons(int count, bool reorder) const {
  ListButtons buttons;
  const bool selected = selection_ >= 0 && selection_ < count;
  buttons.edit = buttons.remove = selected;
  if (reorder) {
    buttons.up = selected && selection_ > 0;
    // A single item enables edit and remove but neither up nor down.
    buttons.down = selected && selection_ < count - 1;
  }
  return buttons;
}

// ---- Messages ---------------------------------------------------------------------------------

MessagesSetupModel::MessagesSetupModel(const core::CMessageArray& messages) : messages_(messages) { Select(0); }

// Without a selection InsertPosition is 0, so the message goes to the top.
void MessagesSetupModel::InsertNew(core::CMessage message) {
  const int at = selection_.InsertPosition();
  messages_.insert(messages_.begin() + at, std::move(message));
  Select(at);
}

void MessagesSetupModel::ReplaceSelected(const core::CMessage& edited) {
  if (selection() < 0) return;
  core::CMessage& target = messages_[static_cast<size_t>(selection())];
  const bool active = target.Active;  // the list's check box, not the editor, owns the flag
  target = edited;
  target.Active = active;
}

void MessagesSetupModel::DeleteSelected() {
  if (selection() < 0) return;
  messages_.erase(messages_.begin() + selection());
  selection_.AfterRemove(count());
}

void MessagesSetupModel::MoveUp() {
  const int at = selection();
  // Also returns for -1, so no selection moves nothing.
  if (at <= 0) return;
  std::swap(messages_[static_cast<size_t>(at)], messages_[static_cast<size_t>(at - 1)]);
  Select(at - 1);
}

void MessagesSetupModel::MoveDown() {
  const int at = selection();
  // The last item, or no selection, stays put.
  if (at < 0 || at >= count() - 1) return;
  std::swap(messages_[static_cast<size_t>(at)], messages_[static_cast<size_t>(at + 1)]);
  Select(at + 1);
}

// ---- Outputs ----------------------------------------------------------------------------------

int32_t OutputsSetupModel::NewId() const {
  // Ends because at most count Ids are taken, so one of 1..count+1 is free; Ids {1, 2, 4} give 3.
  for (int32_t id = 1;; ++id) {
    const bool used = std::any_of(items_.begin(), items_.end(), [id](const auto& o) { return o->Id == id; });
    if (!used) return id;
  }
}

}  // namespace setup
