#include "platform/ole/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/ole/OleErrors.h"

namespace ole {

namespace {

// Booleans belong here because their payload is -1 or 0 in i_. Currency does not: its i_ is scaled
// by 10000, so callers treat it apart.
bool IsIntKind(uint16_t vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

bool IsFloatKind(uint16_t vt) { return vt == VT_R4 || vt == VT_R8 || vt == VT_DATE; }

[[noreturn]] void CannotConvert(uint16_t from, const char* to) {
  throw EVariantError("Could not convert variant of type (" + VarTypeName(from) + ") into type (" + to + ")");
}

std::string ShortestDouble(double d) {
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double,
  // whatever the locale.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string VarTypeName(uint16_t vt) {
  // Indexed by type code, so the order must follow VarType; code 15 has no name there and its
  // number fills the slot.
  static const char* const names[] = {"VT_EMPTY",   "VT_NULL",    "VT_I2",      "VT_I4",       "VT_R4",    "VT_R8",
                                      "VT_CY",      "VT_DATE",    "VT_BSTR",    "VT_DISPATCH", "VT_ERROR", "VT_BOOL",
                                      "VT_VARIANT", "VT_UNKNOWN", "VT_DECIMAL", "15",          "VT_I1",    "VT_UI1",
                                      "VT_UI2",     "VT_UI4",     "VT_I8",      "VT_UI8"};
  std::string out;
  if (vt & VT_BYREF) out += "VT_BYREF|";
  if (vt & VT_ARRAY) out += "VT_ARRAY|";
  // Drops the flag bits: 0x200C leaves 12, giving "VT_ARRAY|VT_VARIANT".
  uint16_t base = vt & 0x0FFF;
  if (base < sizeof names / sizeof names[0])
    out += names[base];
  else
    out += std::to_string(base);
  return out;
}

int64_t Variant::ToInt64() const {
  if (IsIntKind(vt_)) return i_;
  // In the default rounding mode halves go to the even neighbour: 25000 (2.5) gives 2 and 35000
  // (3.5) gives 4.
  if (vt_ == VT_CY) return static_cast<int64_t>(std::nearbyint(static_cast<long double>(i_) / 10000.0L));
  if (IsFloatKind(vt_)) {
    // The limit lies just under 2^63 (about 9.22e18), so the cast below stays in range.
    if (!std::isfinite(d_) || std::fabs(d_) > 9.2e18) CannotConvert(vt_, "VT_I8");
    return static_cast<int64_t>(std::nearbyint(d_));
  }
  if (vt_ == VT_EMPTY) return 0;
  if (vt_ == VT_BSTR) {
    std::string t = s_;
    const char* b = t.c_str();
    char* end = nullptr;
    double d = std::strtod(b, &end);
    while (end && *end == ' ') ++end;
    if (end == b || (end && *end) || !std::isfinite(d)) CannotConvert(vt_, "VT_I8");
    return static_cast<int64_t>(std::nearbyint(d));
  }
  CannotConvert(vt_, "VT_I8");
}

int32_t Variant::ToInt() const {
  // Keeps the 32 bits instead of checking the range: 4294967295 becomes -1.
  if (vt_ == VT_UI4) return static_cast<int32_t>(static_cast<uint32_t>(i_));
  int64_t v = ToInt64();
  if (v < INT32_MIN || v > INT32_MAX)
    throw EVariantError("Overflow while converting variant of type (" + VarTypeName(vt_) + ") into type (VT_I4)");
  return static_cast<int32_t>(v);
}

double Variant::ToDouble() const {
  if (IsIntKind(vt_)) return static_cast<double>(i_);
  if (vt_ == VT_CY) return static_cast<double>(static_cast<long double>(i_) / 10000.0L);
  if (IsFloatKind(vt_)) return d_;
  if (vt_ == VT_EMPTY) return 0;
  if (vt_ == VT_BSTR) {
    const char* b = s_.c_str();
    char* end = nullptr;
    double d = std::strtod(b, &end);
    if (end == b || *end) CannotConvert(vt_, "VT_R8");
    return d;
  }
  CannotConvert(vt_, "VT_R8");
}

bool Variant::ToBool() const {
  if (IsIntKind(vt_) || vt_ == VT_CY) return i_ != 0;
  if (IsFloatKind(vt_)) return d_ != 0;
  if (vt_ == VT_EMPTY) return false;
  if (vt_ == VT_BSTR) {
    std::string l;
    for (char c : s_) l += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (l == "true" || l == "yes" || l == "on") return true;
    if (l == "false" || l == "no" || l == "off") return false;
    return ToDouble() != 0;
  }
  CannotConvert(vt_, "VT_BOOL");
}

std::string Variant::ToText() const {
  switch (vt_) {
    case VT_EMPTY:
      return "";
    case VT_BSTR:
      return s_;
    case VT_BOOL:
      return i_ ? "True" : "False";
    case VT_R4: {
      char buf[64];
      // Narrowed to float first, so 0.1f prints as "0.1" and not with the extra digits of its
      // double value.
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(d_));
      return std::string(buf, r.ptr);
    }
    case VT_R8:
      return ShortestDouble(d_);
    case VT_CY: {
      int64_t v = i_;
      bool neg = v < 0;
      // Negated as unsigned, because -v would overflow for the smallest int64_t.
      uint64_t a = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::string out = (neg ? "-" : "") + std::to_string(a / 10000);
      uint64_t frac = a % 10000;
      if (frac) {
        char buf[8];
        // Padding keeps the leading zeros: 10500 leaves 500, written "0500" and trimmed to "05",
        // so the text is "1.05".
        std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
        std::string f = buf;
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
      }
      return out;
    }
    case VT_DATE: {
      if (!std::isfinite(d_) || std::fabs(d_) > 3e6) return ShortestDouble(d_);
      // Day 0 is 1899-12-30; the fraction is the time of day whatever the sign.
      double whole = std::trunc(d_);
      // For -1.25 the day is -1 and the time 0.25, which gives 1899-12-29 06:00:00.
      double frac = std::fabs(d_ - whole);
      // Civil date from a day count (Hinnant's algorithm): 1899-12-30 is day
      // -25569 from 1970-01-01, which is day 719468 from 0000-03-01.
      long z = static_cast<long>(whole) - 25569 + 719468;
      // An era is 400 years, or 146097 days. The shift for negative z makes the division round
      // down instead of towards zero.
      long era = (z >= 0 ? z : z - 146096) / 146097;
      long doe = z - era * 146097;
      // Takes out the leap days before dividing by 365. Day 0 has z 693899, era 4 and doe 109511,
      // so yoe is 109438 / 365 = 299 and the year 1899.
      long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      long y = yoe + era * 400;
      long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      // Months count from March (0) to February (11), which puts the leap day last; January and
      // February therefore need the year raised below. Day 0 has doy 304, so mp is 9, d is 30 and
      // m is 12.
      long mp = (5 * doy + 2) / 153;
      long d = doy - (153 * mp + 2) / 5 + 1;
      long m = mp < 10 ? mp + 3 : mp - 9;
      if (m <= 2) ++y;
      char buf[160];
      long secs = std::lround(frac * 86400.0);
      // A time that rounds up to midnight stays at 23:59:59, since the date has already been
      // worked out.
      if (secs >= 86400) secs = 86399;
      if (secs)
        std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", y, m, d, secs / 3600, secs / 60 % 60,
                      secs % 60);
      else
        std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", y, m, d);
      return buf;
    }
    default:
      if (IsIntKind(vt_)) return std::to_string(i_);
      CannotConvert(vt_, "VT_BSTR");
  }
}

bool Variant::operator==(const Variant& o) const {
  // Nothing is converted for the comparison: an I4 of 1 differs from an I8 of 1.
  if (vt_ != o.vt_) return false;
  if (IsIntKind(vt_) || vt_ == VT_CY) return i_ == o.i_;
  if (vt_ == VT_R4 || vt_ == VT_R8 || vt_ == VT_DATE) return d_ == o.d_ || (std::isnan(d_) && std::isnan(o.d_));
  if (vt_ == VT_BSTR) return s_ == o.s_;
  return true;
}

void OleCheck(int32_t code) {
  // Failure codes have the top bit set and so are negative here; E_FAIL gives "OLE error
  // 80004005".
  if (code < 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "OLE error %08X", static_cast<uint32_t>(code));
    throw EOleSysError(buf, code);
  }
}

Variant Variant::FromParts(uint16_t vt, int64_t i, double d, std::string s) {
  switch (vt) {
    case VT_EMPTY:
      return Empty();
    case VT_NULL:
      return Null();
    case VT_I1:
      return I1(static_cast<int8_t>(i));
    case VT_I2:
      return I2(static_cast<int16_t>(i));
    case VT_I4:
      return I4(static_cast<int32_t>(i));
    case VT_I8:
      return I8(i);
    case VT_UI1:
      return UI1(static_cast<uint8_t>(i));
    case VT_UI2:
      return UI2(static_cast<uint16_t>(i));
    case VT_UI4:
      return UI4(static_cast<uint32_t>(i));
    case VT_BOOL:
      // Any nonzero part becomes the -1 that Bool stores, so rebuilt Booleans compare equal.
      return Bool(i != 0);
    case VT_CY:
      return Currency(i);
    case VT_R4:
      return R4(static_cast<float>(d));
    case VT_R8:
      return R8(d);
    case VT_DATE:
      return Date(d);
    case VT_BSTR:
      return Str(std::move(s));
    default:
      return Typed(vt);
  }
}

}  // namespace ole
