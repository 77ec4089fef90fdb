// Stand-in for the runtime library's exception classes: the general
// Exception with its message, and the specialised kinds that callers catch
// by type (list index errors, filer read errors, input/output errors).
#pragma once

#include <exception>
#include <string>

namespace vcl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// An index outside 0 .. Count-1 given to a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A stream or form that does not hold what the reader expects.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

// The filer asked to write or read something it cannot.
class EFilerError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be created, opened, written or read.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// A stream operation that failed (short read, seek outside the data).
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// printf-style formatting into a std::string (the runtime's Format).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Removes leading and trailing characters whose code is 32 or less.
std::string Trim(const std::string& s);

// ASCII lower case (the names compared this way are ASCII in practice; other
// bytes pass unchanged).
std::string LowerCase(const std::string& s);

}  // namespace vcl
