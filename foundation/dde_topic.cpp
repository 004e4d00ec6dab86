/*
 * Keeps a topic's list of items and answers DDE requests, pokes and advise starts and stops by
 * finding the named item, compared case-insensitively as Windows-1252 text, and passing the call
 * to it. An item belongs to one topic at a time: adding it to another topic first unlinks it from
 * the old one. Create names the topic and adds its two built-in list items. The destructor removes
 * the topic from its server and clears each item's back pointer. Execute refuses every command.
 */
#include "foundation/dde_topic.h"

#include <algorithm>

#include "foundation/dde_server.h"
#include "platform/text.h"

using namespace platform::dde;

bool CDDEItemList::contains(const CDDEItem* item) const {
  return std::find(items_.begin(), items_.end(), item) != items_.end();
}

void CDDEItemList::remove(const CDDEItem* item) { std::erase(items_, item); }

CDDETopic::~CDDETopic() {
  if (server_ != nullptr) server_->RemoveTopic(this);
  // Items outlive the topic in their creator's hands; they must not point back at it.
  for (CDDEItem* item : items_.items()) item->topic_ = nullptr;
}

bool CDDETopic::Create(const char* name) {
  name_ = name ? name : "";
  itemListItem_.Create("TopicItemList", false);
  AddItem(&itemListItem_);
  formatsItem_.Create("Formats", false);
  return AddItem(&formatsItem_);
}

bool CDDETopic::AddItem(CDDEItem* item) {
  if (item == nullptr) return false;
  if (!items_.contains(item)) {
    // An item listed by another topic is unlinked there first, so no two topics list it; adding an
    // item this topic already lists only sets its back pointer again.
    if (item->topic_ != nullptr && item->topic_ != this) item->topic_->RemoveItem(item);
    items_.add(item);
  }
  item->topic_ = this;
  return true;
}

bool CDDETopic::RemoveItem(CDDEItem* item) {
  if (item == nullptr || !items_.contains(item)) return false;
  items_.remove(item);
  item->topic_ = nullptr;
  return true;
}

bool CDDETopic::Request(uint32_t fmt, const char* item, const void** data, int* len) {
  CDDEItem* found = FindItem(item);
  return found != nullptr && found->GetData(fmt, data, len);
}

bool CDDETopic::Poke(uint32_t fmt, const char* item, const void* data, int len) {
  CDDEItem* found = FindItem(item);
  // A read-only item refuses every poke here, before its SetData is consulted.
  if (found == nullptr || found->isReadOnly()) return false;
  return found->SetData(fmt, data, len);
}

bool CDDETopic::Execute(uint32_t, const void*, int) { return false; }

CDDEItem* CDDETopic::FindItem(const char* name) {
  if (name == nullptr) return nullptr;
  for (CDDEItem* item : items_.items())
    if (platform::equalsNoCase1252(item->name(), name)) return item;
  return nullptr;
}

bool CDDETopic::AdviseStart(uint32_t fmt, HCONV conv, const char* item) {
  CDDEItem* found = FindItem(item);
  return found != nullptr && found->AddAdviseLink(fmt, conv);
}

bool CDDETopic::AdviseStop(HCONV conv, const char* item) {
  CDDEItem* found = FindItem(item);
  return found != nullptr && found->RemoveAdviseLink(conv);
}
