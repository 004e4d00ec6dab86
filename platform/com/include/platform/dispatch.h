// Dispatch by dispid with the kind of call: a method, a property read or a property write, as
// the original platform's IDispatch::Invoke tells them apart with its flags. An object that has
// writable properties hands out a Dispatch through customInterface(IID_IDispatch); callers use
// invokeMember, getProperty and putProperty, which fall back to ComObject::Invoke for objects
// (and local-server proxies) that have none. DispatchMap is the implementer's side: a table of
// properties and methods with the argument checks and conversions every object needs.
//
// Objects belong to the thread that created them; so does a DispatchMap.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace platform {

// The kind of a call (IDispatch's wFlags); a read may come with the method bit as well.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;

// Stock members every control may carry.
inline constexpr int32_t DISPID_ENABLED = -514;
inline constexpr int32_t DISPID_ABOUTBOX = -552;

inline constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000A);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
// A write to a read-only property of a control, as controls report it.
inline constexpr HRESULT CTL_E_SETNOTSUPPORTED = hresult(0x800A017F);

// The vtable side of IDispatch: Invoke with the kind of call.
class Dispatch {
 public:
  virtual HRESULT InvokeMember(int32_t dispid, uint16_t flags, std::span<const Variant> args, Variant& result) = 0;

 protected:
  ~Dispatch() = default;
};

HRESULT invokeMember(ComObject& object, int32_t dispid, uint16_t flags, std::span<const Variant> args,
                     Variant& result);
HRESULT getProperty(ComObject& object, int32_t dispid, Variant& value);
HRESULT putProperty(ComObject& object, int32_t dispid, const Variant& value);

// The value converted to another kind, as a change of type converts it: texts holding a number
// become numbers, booleans are -1 and 0 as numbers, reals round to the nearest integer. Fails
// with DISP_E_TYPEMISMATCH for a text that is no number and DISP_E_OVERFLOW out of 32 bits.
HRESULT changeType(const Variant& value, Variant::Type type, Variant& converted);

// The members of a dispatch interface and how each is reached.
class DispatchMap {
 public:
  using Getter = std::function<Variant()>;
  // Gets the value already converted to the property's kind; may throw ComError.
  using Setter = std::function<void(const Variant&)>;
  // Gets the arguments converted to the parameters' kinds; may throw ComError.
  using Method = std::function<Variant(std::span<const Variant>)>;

  // A property; without a setter it is read-only and a write fails with CTL_E_SETNOTSUPPORTED.
  void property(int32_t dispid, std::string name, Variant::Type type, Getter get, Setter set = {});
  void method(int32_t dispid, std::string name, std::vector<Variant::Type> parameters, Method call);

  // DISP_E_MEMBERNOTFOUND for an unknown dispid or a kind of call the member does not offer,
  // DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH, CTL_E_SETNOTSUPPORTED; a ComError thrown by the
  // member gives its result.
  HRESULT invoke(int32_t dispid, uint16_t flags, std::span<const Variant> args, Variant& result) const;
  // The dispid of a member by name, without regard to case (GetIDsOfNames).
  HRESULT idOfName(std::string_view name, int32_t& dispid) const;

 private:
  struct Member {
    int32_t dispid;
    std::string name;
    bool isProperty;
    Variant::Type type;
    std::vector<Variant::Type> parameters;
    Getter get;
    Setter set;
    Method call;
  };
  const Member* find(int32_t dispid) const;
  std::vector<Member> members_;
};

}  // namespace platform
