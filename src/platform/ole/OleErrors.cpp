/*
 * Maps each portable error kind to a string literal, so the returned pointer stays valid for the
 * whole run.
 */
#include "platform/ole/OleErrors.h"

namespace ole {

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ConstraintViolation:
      return "ConstraintViolation";
    case ErrorKind::MissingObject:
      return "MissingObject";
    case ErrorKind::AlreadyExists:
      return "AlreadyExists";
    case ErrorKind::Busy:
      return "Busy";
    case ErrorKind::IO:
      return "IO";
    case ErrorKind::Permission:
      return "Permission";
    case ErrorKind::Syntax:
      return "Syntax";
    case ErrorKind::Other:
      break;
  }
  // A value outside the enumeration also ends here, so the result is never null.
  return "Other";
}

}  // namespace ole
