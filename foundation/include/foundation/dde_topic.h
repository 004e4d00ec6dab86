// A DDE topic: a name, the items it offers, and the two items every topic has, "TopicItemList"
// and "Formats". The server's "System" topic is one too.
//
// Owned by the code that creates it and used on the thread that owns its server. A topic does
// not own its items; it removes itself from its server when destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/dde_item.h"

class CDDEServer;

// The items of a topic, in the order they were added (not owned).
class CDDEItemList {
 public:
  bool contains(const CDDEItem* item) const;
  void add(CDDEItem* item) { items_.push_back(item); }
  void remove(const CDDEItem* item);
  const std::vector<CDDEItem*>& items() const { return items_; }

 private:
  std::vector<CDDEItem*> items_;
};

class CDDETopic {
 public:
  CDDETopic() = default;
  virtual ~CDDETopic();
  CDDETopic(const CDDETopic&) = delete;
  CDDETopic& operator=(const CDDETopic&) = delete;

  // Names the topic and adds its "TopicItemList" and "Formats" items.
  bool Create(const char* name);
  // Appends an item not yet listed and makes this its topic; false for null.
  bool AddItem(CDDEItem* item);
  // False for null or an item not listed; else removes it and clears its topic.
  bool RemoveItem(CDDEItem* item);

  // The item's value in fmt; false when there is no such item.
  virtual bool Request(uint32_t fmt, const char* item, const void** data, int* len);
  // False when the item is missing or read-only, else the item's SetData.
  virtual bool Poke(uint32_t fmt, const char* item, const void* data, int len);
  // A command sent to the topic. Base: false (not processed).
  virtual bool Execute(uint32_t fmt, const void* data, int len);
  // The first item whose name matches without regard to case; null when none.
  virtual CDDEItem* FindItem(const char* name);
  virtual bool AdviseStart(uint32_t fmt, platform::dde::HCONV conv, const char* item);
  virtual bool AdviseStop(platform::dde::HCONV conv, const char* item);

  const std::string& name() const { return name_; }
  CDDEServer* server() const { return server_; }
  const CDDEItemList& itemList() const { return items_; }

 private:
  friend class CDDEServer;
  std::string name_;
  CDDEServer* server_ = nullptr;
  CDDEItemList items_;
  CDDESystemItem_ItemList itemListItem_;
  CDDESystemItem_FormatList formatsItem_;
};

// The "System" topic every server answers; it behaves as any topic.
class CDDEServerSystemTopic : public CDDETopic {};
