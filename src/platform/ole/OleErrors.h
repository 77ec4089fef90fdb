// Stand-in for the automation error classes: EOleSysError carries a failing
// result code (what OleCheck raises), EOleException an error that a server
// raised with its own message (how database engine errors arrive), and
// EVariantError a value that does not convert.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/Exceptions.h"

namespace ole {

class EOleError : public vcl::Exception {
 public:
  using vcl::Exception::Exception;
};

class EOleSysError : public EOleError {
 public:
  EOleSysError(std::string message, int32_t code) : EOleError(std::move(message)), ErrorCode(code) {}
  int32_t ErrorCode;
};

// What kind of fault an engine error is, the same for every engine, so a
// caller can react to "the row breaks a constraint" or "the table is not
// there" without knowing which engine's codes mean that.
enum class ErrorKind {
  Other,                // none of the kinds below, or not known
  ConstraintViolation,  // a row breaks a key, NOT NULL, foreign key or check
  MissingObject,        // a table, field, index, query, file or item is not there
  AlreadyExists,        // an object of that name is there already
  Busy,                 // locked or busy: another connection or process holds it
  IO,                   // the file or the storage failed (read, write, full, damaged, cannot open)
  Permission,           // not allowed: read-only, no privilege, authentication
  Syntax,               // the statement or expression cannot be read
};

// The kind's name, e.g. "ConstraintViolation".
const char* ErrorKindName(ErrorKind kind);

// An error an engine raised. Source names the engine ("Schemora.SQLite",
// "Schemora.PostgreSQL", "Schemora.Access"); ErrorCode is the original
// engine's error number for faults the engine found itself, and SQLite's
// extended result code for what SQLite reported; Kind is the portable kind
// and NativeCode what the engine's own library said, as text: SQLite's
// extended result code ("2067"), PostgreSQL's SQLSTATE ("23505"), empty when
// the engine found the fault itself.
class EOleException : public EOleError {
 public:
  EOleException(std::string message, std::string source = "", int32_t code = 0)
      : EOleError(std::move(message)), Source(std::move(source)), ErrorCode(code) {}
  EOleException(std::string message, std::string source, int32_t code, ErrorKind kind, std::string nativeCode = "")
      : EOleError(std::move(message)),
        Source(std::move(source)),
        ErrorCode(code),
        Kind(kind),
        NativeCode(std::move(nativeCode)) {}
  std::string Source;
  int32_t ErrorCode;
  ErrorKind Kind = ErrorKind::Other;
  std::string NativeCode;
};

class EVariantError : public vcl::Exception {
 public:
  using vcl::Exception::Exception;
};

// Result codes used by the class registry.
constexpr int32_t REGDB_E_CLASSNOTREG = static_cast<int32_t>(0x80040154);
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002);
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005);

// Raises EOleSysError when code is a failure (negative), as OleCheck does.
void OleCheck(int32_t code);

}  // namespace ole
