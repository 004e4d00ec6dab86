/*
 * Routes calls by dispid to an object's Dispatch when it has one, and otherwise to
 * ComObject::Invoke. Implements changeType for the five Variant kinds by going through a double,
 * with text and booleans handled specially. DispatchMap keeps a table of properties and methods.
 * Its invoke checks the kind of call and the argument count, converts arguments with changeType,
 * and turns a ComError thrown by a member into its HRESULT.
 */
#include "platform/dispatch.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/text.h"

namespace platform {
namespace {

// Null when the object has no Dispatch, which is what sends invokeMember to its fallback.
Dispatch* dispatchOf(ComObject& object) { return static_cast<Dispatch*>(object.customInterface(IID_IDispatch)); }

// The whole text as a number: leading and trailing blanks allowed, nothing else.
bool parseNumber(const std::string& text, double& number) {
  const char* begin = text.c_str();
  while (isSpaceAscii(static_cast<unsigned char>(*begin))) ++begin;
  // Empty or blank-only text fails here, before strtod is called.
  if (*begin == '\0') return false;
  char* end = nullptr;
  errno = 0;
  number = std::strtod(begin, &end);  // the process runs in the C numeric locale
  while (isSpaceAscii(static_cast<unsigned char>(*end))) ++end;
  // For example " 12.5 " gives 12.5, while "12abc" fails on its trailing text and "inf" fails the
  // finite check.
  return *end == '\0' && end != begin && std::isfinite(number);
}

HRESULT toInt(double number, Variant& converted) {
  // For example 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(number);  // to nearest, ties to even, as the platform rounds
  // The check is made on the rounded value, so 2147483647.4 passes but 2147483647.5 rounds to
  // 2147483648 and overflows.
  if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
    return DISP_E_OVERFLOW;
  converted = Variant(static_cast<int32_t>(rounded));
  return S_OK;
}

}  // namespace

HRESULT invokeMember(ComObject& object, int32_t dispid, uint16_t flags, std::span<const Variant> args,
                     Variant& result) {
  // Cleared first so that a failed call leaves Empty.
  result = Variant();
  if (Dispatch* dispatch = dispatchOf(object)) return dispatch->InvokeMember(dispid, flags, args, result);
  // Invoke carries no kind of call, so a write cannot be told apart from a method call and is
  // refused; reads and method calls both reach Invoke.
  if (flags & DISPATCH_PROPERTYPUT) return DISP_E_MEMBERNOTFOUND;
  return object.Invoke(dispid, args, result);
}

HRESULT getProperty(ComObject& object, int32_t dispid, Variant& value) {
  return invokeMember(object, dispid, DISPATCH_PROPERTYGET, {}, value);
}

HRESULT putProperty(ComObject& object, int32_t dispid, const Variant& value) {
  Variant ignored;
  return invokeMember(object, dispid, DISPATCH_PROPERTYPUT, std::span<const Variant>(&value, 1), ignored);
}

HRESULT changeType(const Variant& value, Variant::Type type, Variant& converted) {
  using Type = Variant::Type;
  // The same kind is copied as it is, text included.
  if (value.type() == type) {
    converted = value;
    return S_OK;
  }
  // Empty leaves 0 here, so it converts to 0, 0.0 or false.
  double number = 0;
  switch (value.type()) {
    case Type::Empty:
      break;
    case Type::Int:
      number = value.intValue();
      break;
    case Type::Real:
      number = value.realValue();
      break;
    case Type::Bool:
      // True counts as -1, so it becomes Int -1 or Real -1.0.
      number = value.boolValue() ? -1 : 0;
      break;
    case Type::Text:
      // "TRUE" or "false" in any case becomes a boolean directly; other text goes through a
      // number, so "0" gives false and "2" gives true.
      if (type == Type::Bool && (equalsNoCase1252(value.text(), "true") || equalsNoCase1252(value.text(), "false"))) {
        converted = Variant(equalsNoCase1252(value.text(), "true"));
        return S_OK;
      }
      if (type != Type::Text && !parseNumber(value.text(), number)) return DISP_E_TYPEMISMATCH;
      break;
  }
  switch (type) {
    case Type::Empty:
      converted = Variant();
      return S_OK;
    case Type::Int:
      return toInt(number, converted);
    case Type::Real:
      converted = Variant(number);
      return S_OK;
    case Type::Bool:
      converted = Variant(number != 0);
      return S_OK;
    case Type::Text:
      // Built from the original value, not from number.
      converted = Variant(value.toText());
      return S_OK;
  }
  // Reached only for a Type outside the five listed kinds.
  return DISP_E_TYPEMISMATCH;
}

void DispatchMap::property(int32_t dispid, std::string name, Variant::Type type, Getter get, Setter set) {
  members_.push_back({dispid, std::move(name), true, type, {}, std::move(get), std::move(set), {}});
}

void DispatchMap::method(int32_t dispid, std::string name, std::vector<Variant::Type> parameters, Method call) {
  members_.push_back({dispid, std::move(name), false, Variant::Type::Empty, std::move(parameters), {}, {}, std::move(call)});
}

// Linear search; with duplicate dispids the member registered first wins.
const DispatchMap::Member* DispatchMap::find(int32_t dispid) const {
  for (const Member& member : members_) {
    if (member.dispid == dispid) return &member;
  }
  return nullptr;
}

HRESULT DispatchMap::invoke(int32_t dispid, uint16_t flags, std::span<const Variant> args, Variant& result) const {
  result = Variant();
  const Member* member = find(dispid);
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
  try {
    if (member->isProperty) {
      // The write bit is tested first, so PUT together with GET is a write.
      if (flags & DISPATCH_PROPERTYPUT) {
        if (!member->set) return CTL_E_SETNOTSUPPORTED;
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        Variant value;
        // A text "42" reaches an Int property's setter as Int 42; "4x" fails with
        // DISP_E_TYPEMISMATCH and the setter is not called.
        if (const HRESULT hr = changeType(args[0], member->type, value); failed(hr)) return hr;
        member->set(value);
        return S_OK;
      }
      // A read accepts either the GET or the METHOD bit, but never any arguments.
      if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_MEMBERNOTFOUND;
      if (!args.empty()) return DISP_E_BADPARAMCOUNT;
      result = member->get();
      return S_OK;
    }
    // A method needs the METHOD bit: GET alone is reported as member-not-found.
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (args.size() != member->parameters.size()) return DISP_E_BADPARAMCOUNT;
    std::vector<Variant> converted(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      // Every argument is converted before the call, and the first failure stops it.
      if (const HRESULT hr = changeType(args[i], member->parameters[i], converted[i]); failed(hr)) return hr;
    }
    result = member->call(converted);
    return S_OK;
  } catch (const ComError& error) {
    result = Variant();
    return error.Error();
  }
}

HRESULT DispatchMap::idOfName(std::string_view name, int32_t& dispid) const {
  for (const Member& member : members_) {
    // Names are compared without regard to case in Windows-1252, and the first match wins.
    if (equalsNoCase1252(member.name, name)) {
      dispid = member.dispid;
      return S_OK;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

}  // namespace platform
