// Stand-in for the OLE Automation VARIANT: a 16-bit type word (VARTYPE
// codes, with the array and by-reference flag bits) and the value it
// carries. Strings are UTF-8. Arrays and references carry no payload here:
// only their type word exists, which is all that the schema code inspects.
#pragma once

#include <cstdint>
#include <string>

namespace ole {

enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

class Variant {
 public:
  Variant() = default;

  static Variant Empty() { return Variant(); }
  static Variant Null() { return Typed(VT_NULL); }
  static Variant I2(int16_t v) {
    Variant r = Typed(VT_I2);
    r.i_ = v;
    return r;
  }
  static Variant I4(int32_t v) {
    Variant r = Typed(VT_I4);
    r.i_ = v;
    return r;
  }
  static Variant I8(int64_t v) {
    Variant r = Typed(VT_I8);
    r.i_ = v;
    return r;
  }
  static Variant R4(float v) {
    Variant r = Typed(VT_R4);
    r.d_ = v;
    return r;
  }
  static Variant R8(double v) {
    Variant r = Typed(VT_R8);
    r.d_ = v;
    return r;
  }
  // A currency as its scaled 64-bit integer (the amount times 10000).
  static Variant Currency(int64_t scaled) {
    Variant r = Typed(VT_CY);
    r.i_ = scaled;
    return r;
  }
  // A date as its day number (days since 1899-12-30, fraction = time).
  static Variant Date(double days) {
    Variant r = Typed(VT_DATE);
    r.d_ = days;
    return r;
  }
  static Variant Str(std::string v) {
    Variant r = Typed(VT_BSTR);
    r.s_ = std::move(v);
    return r;
  }
  static Variant Bool(bool v) {
    Variant r = Typed(VT_BOOL);
    r.i_ = v ? -1 : 0;
    return r;
  }
  static Variant I1(int8_t v) {
    Variant r = Typed(VT_I1);
    r.i_ = v;
    return r;
  }
  static Variant UI1(uint8_t v) {
    Variant r = Typed(VT_UI1);
    r.i_ = v;
    return r;
  }
  static Variant UI2(uint16_t v) {
    Variant r = Typed(VT_UI2);
    r.i_ = v;
    return r;
  }
  static Variant UI4(uint32_t v) {
    Variant r = Typed(VT_UI4);
    r.i_ = v;
    return r;
  }
  // The value of type `vt` made from the payload IntValue, DoubleValue and
  // StrValue give back (what a store that keeps the parts apart reads); a
  // type without a payload comes back as Typed(vt).
  static Variant FromParts(uint16_t vt, int64_t i, double d, std::string s);
  // Any type word without a payload (arrays, references, unsupported kinds).
  static Variant Typed(uint16_t vt) {
    Variant r;
    r.vt_ = vt;
    return r;
  }

  uint16_t Type() const { return vt_; }
  bool IsEmpty() const { return vt_ == VT_EMPTY; }
  bool IsNull() const { return vt_ == VT_NULL; }

  // Raw payload access by kind. Integer kinds (I1, I2, I4, I8, UI1, UI2,
  // UI4, BOOL, CY) keep their value in IntValue, sign- or zero-extended as
  // their type says; R4, R8 and DATE in DoubleValue; BSTR in StrValue.
  int64_t IntValue() const { return i_; }
  double DoubleValue() const { return d_; }
  const std::string& StrValue() const { return s_; }

  // Conversions as automation does them; a value that does not convert
  // raises ole::EVariantError naming both types.
  int32_t ToInt() const;
  int64_t ToInt64() const;
  double ToDouble() const;
  bool ToBool() const;
  // Text form: numbers in their shortest exact decimal form, Booleans as
  // "True"/"False", currency with up to four decimals, dates as
  // yyyy-mm-dd[ hh:nn:ss], Empty as "", Null raises.
  std::string ToText() const;

  bool operator==(const Variant& o) const;
  bool operator!=(const Variant& o) const { return !(*this == o); }

 private:
  uint16_t vt_ = VT_EMPTY;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};

// Name of a type word for messages, e.g. "VT_I4", "VT_ARRAY|VT_VARIANT".
std::string VarTypeName(uint16_t vt);

}  // namespace ole
