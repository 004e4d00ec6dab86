// The automation VARIANT as OPC items carry their values, and the conversions between it and
// text that the platform's VariantChangeType makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"

namespace opcauto {

using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_ARRAY = 0x2000;

inline constexpr platform::HRESULT DISP_E_OVERFLOW = platform::hresult(0x8002000A);

// One value: a scalar of type vt, or with VT_ARRAY set a one-dimensional array of elements.
struct OpcVariant {
  VARTYPE vt = VT_EMPTY;
  int64_t integer = 0;  // the integer types, VT_ERROR, and VT_BOOL (-1 true, 0 false)
  double real = 0;      // VT_R4, VT_R8, VT_CY, VT_DATE
  std::string text;     // VT_BSTR, Windows-1252
  std::vector<OpcVariant> elements;

  bool isArray() const { return (vt & VT_ARRAY) != 0; }
  bool isEmpty() const { return vt == VT_EMPTY || vt == VT_NULL; }
  friend bool operator==(const OpcVariant&, const OpcVariant&) = default;
};

// A scalar of the type from text, as a change of type from BSTR converts it: integers in
// decimal ("0x" hex too) within the type's range, reals with decimalSeparator or ".", booleans
// "True"/"False" or a number (not 0 is true). DISP_E_TYPEMISMATCH for text that is no such
// value or an array type, DISP_E_OVERFLOW for a number out of range.
platform::HRESULT VariantFromText(std::string_view text, VARTYPE type, std::string_view decimalSeparator,
                                  OpcVariant& out);

// A scalar as text, as a change of type to BSTR gives it: reals with decimalSeparator (up to 15
// significant digits, 7 for VT_R4), booleans "-1"/"0", dates as "yyyy-mm-dd hh:mm:ss".
// DISP_E_TYPEMISMATCH for an array.
platform::HRESULT VariantToText(const OpcVariant& value, std::string_view decimalSeparator, std::string& out);

}  // namespace opcauto
