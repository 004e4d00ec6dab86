// DDE items: the values a topic offers. String items keep their value as Windows-1252 text and as
// UTF-16 text (CF_TEXT and CF_UNICODETEXT); numeric items hold an integer as decimal text; system
// items list the server's topics, a topic's items, or the formats those items support.
//
// Owned by the code that creates them and used on the thread that owns the server (see
// dde_server.h). An item removes itself from its topic when destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/dde_object.h"

class CDDETopic;

class CDDEItem {
 public:
  CDDEItem() = default;
  virtual ~CDDEItem();
  CDDEItem(const CDDEItem&) = delete;
  CDDEItem& operator=(const CDDEItem&) = delete;

  virtual void Create(const char* name, bool readOnly);
  // Advises the item's clients when it belongs to a topic of a server.
  virtual void NotifyChanged();
  // The value in format fmt; the pointer stays valid until the item changes. Base: false.
  virtual bool GetData(uint32_t fmt, const void** data, int* len);
  // Takes a value poked by a client; len bounds every read of data. Base: false.
  virtual bool SetData(uint32_t fmt, const void* data, int len);
  // True when the low 16 bits of fmt are in GetFormats().
  virtual bool SupportsFormat(uint32_t fmt);
  // Formats ended by 0; null for none.
  virtual const uint16_t* GetFormats();
  // Adds an advise link for conv (no test for a duplicate); false for an unsupported format.
  virtual bool AddAdviseLink(uint32_t fmt, platform::dde::HCONV conv);
  // Removes the first link of conv; false when there is none.
  virtual bool RemoveAdviseLink(platform::dde::HCONV conv);

  const std::string& name() const { return name_; }
  CDDETopic* topic() const { return topic_; }
  bool isReadOnly() const { return readOnly_; }
  const std::vector<platform::dde::HCONV>& adviseLinks() const { return adviseLinks_; }

 private:
  friend class CDDETopic;
  std::vector<platform::dde::HCONV> adviseLinks_;
  std::string name_;
  CDDETopic* topic_ = nullptr;
  bool readOnly_ = false;
};

// A value in both text forms, kept equal: Windows-1252 and UTF-16.
struct DdeTextForms {
  std::string ansi;
  std::u16string wide;
  // Answers CF_TEXT (with its NUL) or CF_UNICODETEXT (with its NUL) from the kept forms; the
  // pointer stays valid until the forms change. False for any other format.
  bool answer(uint32_t fmt, const void** data, int* len) const;
};

// A system item; its GetData builds its list text each time it is asked. Pokes are refused.
class CDDESystemItem : public CDDEItem {
 public:
  const uint16_t* GetFormats() override;

 protected:
  bool answerList(const std::vector<std::string>& names, uint32_t fmt, const void** data, int* len);

 private:
  DdeTextForms text_;
};

// Tab-separated names of all topics of the server that owns the item's topic.
class CDDESystemItem_TopicList : public CDDESystemItem {
 public:
  bool GetData(uint32_t fmt, const void** data, int* len) override;
};

// Tab-separated names of all items of the item's own topic.
class CDDESystemItem_ItemList : public CDDESystemItem {
 public:
  bool GetData(uint32_t fmt, const void** data, int* len) override;
};

// Tab-separated names of the formats the topic's items support, each once.
class CDDESystemItem_FormatList : public CDDESystemItem {
 public:
  bool GetData(uint32_t fmt, const void** data, int* len) override;
};

class CDDEStringItem : public CDDEItem {
 public:
  const uint16_t* GetFormats() override;
  bool GetData(uint32_t fmt, const void** data, int* len) override;
  bool SetData(uint32_t fmt, const void* data, int len) override;

  // Called after a poke has set the value.
  virtual void OnPoked() {}
  // Called at the start of every GetData; a derived item refreshes its value here.
  virtual void OnBeforeRequest() {}
  // Empties the value and advises, unless it is empty already.
  virtual void Clear();
  // Sets the value and advises when it differs (exactly) from the one held.
  virtual void SetValue(const char* text);
  std::string GetValue() const;

 protected:
  DdeTextForms value_;
};

// An integer held as its decimal text; "0" after construction.
class CDDENumericItem : public CDDEStringItem {
 public:
  CDDENumericItem();
  using CDDEStringItem::SetValue;
  // Sets the value and advises unless it holds that value already.
  virtual void SetValue(int32_t value);
  // The text parsed with base 0 (0x hexadecimal, leading 0 octal); 0 when it is no number.
  int32_t GetValue() const;
};

// Windows-1252 <-> UTF-16 for DDE text, and the readers of partner data, bounded by the length
// the partner stated (a missing NUL never reads past it; an odd UTF-16 length drops the last byte).
std::u16string AnsiToUtf16(const std::string& text);
std::string Utf16ToAnsi(const std::u16string& text);
std::string ReadAnsiData(const void* data, int len);
std::u16string ReadUtf16Data(const void* data, int len);
