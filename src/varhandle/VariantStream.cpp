#include "varhandle/VariantStream.h"

#include <cmath>
#include <limits>

namespace {

[[noreturn]] void Unsupported(uint16_t vt) {
  throw vcl::Exception(vcl::Format("Reading/writing type %X is not supported yet", static_cast<unsigned>(vt)));
}

// Currency amounts travel as the amount itself in 80-bit precision: the
// scaled integer times 0.0001, both rounded to 80 bits. This is not always
// the correctly rounded quotient scaled / 10000 (it can differ in the last
// bit), but it is what existing form files hold, so their bytes come out
// the same.
long double CurrencyToFloat(int64_t scaled) { return static_cast<long double>(scaled) * 0.0001L; }

}  // namespace

void VariantToStream(vcl::TWriter& writer, const ole::Variant& value) {
  uint16_t vt = value.Type();
  writer.WriteInteger(static_cast<int32_t>(vt));
  int64_t i = value.IntValue();
  switch (vt) {
    case ole::VT_I2:
      writer.WriteInteger(static_cast<int32_t>(static_cast<int16_t>(i)));
      break;
    case ole::VT_I4:
      writer.WriteInteger(static_cast<int32_t>(i));
      break;
    case ole::VT_R4:
      writer.WriteFloat(static_cast<long double>(static_cast<float>(value.DoubleValue())));
      break;
    case ole::VT_R8:
    case ole::VT_DATE:
      writer.WriteFloat(static_cast<long double>(value.DoubleValue()));
      break;
    case ole::VT_CY:
      writer.WriteFloat(CurrencyToFloat(i));
      break;
    case ole::VT_BSTR:
      writer.WriteString(value.StrValue());
      break;
    case ole::VT_BOOL:
      writer.WriteBoolean(static_cast<int16_t>(i) != 0);
      break;
    case ole::VT_I1:
      writer.WriteChar(static_cast<char>(i));
      break;
    case ole::VT_UI1:
      writer.WriteInteger(static_cast<int32_t>(static_cast<uint8_t>(i)));
      break;
    case ole::VT_UI2:
      writer.WriteInteger(static_cast<int32_t>(static_cast<uint16_t>(i)));
      break;
    case ole::VT_UI4:
      writer.WriteInteger(static_cast<int32_t>(static_cast<uint32_t>(i)));
      break;
    default:
      Unsupported(vt);
  }
}

void VariantFromStream(vcl::TReader& reader, ole::Variant& value) {
  uint16_t vt = static_cast<uint16_t>(reader.ReadInteger());
  // A byte comes back as a 32-bit integer.
  if (vt == ole::VT_UI1) vt = ole::VT_I4;
  value = ole::Variant::Typed(vt);
  switch (vt) {
    case ole::VT_I2:
      value = ole::Variant::I2(static_cast<int16_t>(reader.ReadInteger()));
      break;
    case ole::VT_I4:
      value = ole::Variant::I4(reader.ReadInteger());
      break;
    case ole::VT_R4:
      value = ole::Variant::R4(static_cast<float>(reader.ReadFloat()));
      break;
    case ole::VT_R8:
      value = ole::Variant::R8(static_cast<double>(reader.ReadFloat()));
      break;
    case ole::VT_DATE:
      value = ole::Variant::Date(static_cast<double>(reader.ReadFloat()));
      break;
    case ole::VT_CY: {
      int64_t at = reader.Position();
      long double scaled = std::nearbyint(reader.ReadFloat() * 10000.0L);  // ties to even
      // 2^63 is exact in 80 bits; NaN fails both comparisons.
      if (!(scaled >= -0x1p63L && scaled < 0x1p63L))
        reader.Error("a Currency amount within the 64-bit range", vcl::Format("%Lg", scaled / 10000.0L), at);
      value = ole::Variant::Currency(static_cast<int64_t>(scaled));
      break;
    }
    case ole::VT_BSTR:
      value = ole::Variant::Str(reader.ReadString());
      break;
    case ole::VT_BOOL:
      value = ole::Variant::Bool(reader.ReadBoolean());
      break;
    case ole::VT_I1:
      value = ole::Variant::I1(static_cast<int8_t>(reader.ReadChar()));
      break;
    case ole::VT_UI2:
      value = ole::Variant::UI2(static_cast<uint16_t>(reader.ReadInteger()));
      break;
    case ole::VT_UI4:
      value = ole::Variant::UI4(static_cast<uint32_t>(reader.ReadInteger()));
      break;
    default:
      Unsupported(vt);
  }
}
