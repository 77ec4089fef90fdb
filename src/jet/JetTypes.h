// The translator's kind of value for a field of the object model, by its
// type code: what the engine and the component give the translator for the
// tables a query, default or rule reads.
#pragma once

#include <cstdint>

#include "MDao/MDao.h"
#include "jet/Jet.h"

namespace jet {

inline Type TypeOfField(int32_t fieldType) {
  switch (fieldType) {
    case dao::dbBoolean:
      return Type::Bool;
    case dao::dbByte:
    case dao::dbInteger:
    case dao::dbLong:
    case dao::dbBigInt:
      return Type::Int;
    case dao::dbSingle:
      return Type::Single;
    case dao::dbDouble:
    case dao::dbCurrency:
    case dao::dbFloat:
    case dao::dbNumeric:
    case dao::dbDecimal:
      return Type::Real;
    case dao::dbText:
    case dao::dbMemo:
    case dao::dbChar:
    case dao::dbGUID:
      return Type::Text;
    case dao::dbDate:
    case dao::dbTime:
    case dao::dbTimeStamp:
      return Type::Date;
    case dao::dbBinary:
    case dao::dbVarBinary:
    case dao::dbLongBinary:
      return Type::Binary;
    default:
      return Type::Any;
  }
}

// Whether a field of the type holds exact numbers (Currency, Decimal).
inline bool IsExactField(int32_t fieldType) {
  return fieldType == dao::dbCurrency || fieldType == dao::dbNumeric || fieldType == dao::dbDecimal;
}

// A field as the translator sees it.
inline Column ColumnOfField(const std::string& name, int32_t fieldType) {
  return {name, TypeOfField(fieldType), IsExactField(fieldType), fieldType == dao::dbCurrency};
}

}  // namespace jet
