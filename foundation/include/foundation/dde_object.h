// The small pieces the DDE framework is built from: reference-counted objects, owned string
// handles, and the names of clipboard formats.
//
// Every object of the framework belongs to the thread that created the DDE instance it serves
// (see dde_server.h); none of them is locked or interlocked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/dde.h"

class CDDEServer;

// An object that lives while somebody holds a reference: lists and caches AddRef what they keep
// and Release what they drop; the last Release destroys the object. Make one with
// makeCounted<T>(...), which is the only place such an object is allocated.
class CDDECountedObject {
 public:
  CDDECountedObject() = default;
  virtual ~CDDECountedObject() = default;
  CDDECountedObject(const CDDECountedObject&) = delete;
  CDDECountedObject& operator=(const CDDECountedObject&) = delete;

  // Count + 1; returns the new count.
  int32_t AddRef() { return ++refs_; }
  // Count - 1; at 0 the object destroys itself. Returns the new count.
  int32_t Release();
  int32_t refCount() const { return refs_; }

 private:
  int32_t refs_ = 0;
};

// Holds one reference to a counted object for a scope.
template <class T>
class DdeRef {
 public:
  DdeRef() = default;
  explicit DdeRef(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  DdeRef(const DdeRef& other) : DdeRef(other.p_) {}
  DdeRef& operator=(DdeRef other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~DdeRef() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A new counted object (count 0) held by one reference.
template <class T, class... Args>
DdeRef<T> makeCounted(Args&&... args) {
  return DdeRef<T>(new T(std::forward<Args>(args)...));
}

// One string handle and the instance it was made in; freed when replaced or destroyed.
class CHSZ {
 public:
  CHSZ() = default;
  CHSZ(const CDDEServer* server, const char* text) { Set(server, text); }
  ~CHSZ() { Free(); }
  CHSZ(const CHSZ&) = delete;
  CHSZ& operator=(const CHSZ&) = delete;

  // Frees a handle held, then makes one for text (CP_WINANSI) in the server's instance.
  void Set(const CDDEServer* server, const char* text);
  void Free();
  platform::dde::HSZ handle() const { return hsz_; }
  operator platform::dde::HSZ() const { return hsz_; }

 private:
  platform::dde::HSZ hsz_ = nullptr;
  platform::dde::DWORD instance_ = 0;
};

// "TEXT", "UNICODETEXT", ... for the standard clipboard formats 1 to 16; empty for any other,
// since this system registers no formats of its own.
std::string GetClipboardFormatText(uint32_t fmt);
