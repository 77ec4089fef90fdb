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

class EOleException : public EOleError {
 public:
  EOleException(std::string message, std::string source = "", int32_t code = 0)
      : EOleError(std::move(message)), Source(std::move(source)), ErrorCode(code) {}
  std::string Source;
  int32_t ErrorCode;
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
