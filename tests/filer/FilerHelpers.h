// Small helpers for the filer tests: byte strings from lists, hex dumps for
// readable failures, and running a writer or reader over memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Filer.h"

namespace filertest {

inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

inline std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

inline std::string Written(const std::function<void(vcl::TWriter&)>& f, int codePage = 1252, size_t bufSize = 4096) {
  vcl::TMemoryStream s;
  {
    vcl::TWriter w(s, bufSize, codePage);
    f(w);
  }
  return s.Data();
}

// The message of the EReadError that reading `bytes` with f raises, or a
// note that none (or another kind) was raised.
inline std::string ReadErrorOf(const std::string& bytes, const std::function<void(vcl::TReader&)>& f,
                               int codePage = 1252) {
  vcl::TMemoryStream s(bytes);
  try {
    vcl::TReader r(s, 4096, codePage);
    f(r);
  } catch (const vcl::EReadError& e) {
    return e.Message;
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "no error";
}

}  // namespace filertest
