// Helpers shared by the engine tests: a fresh scratch folder per test, the
// engine object, and the stock sqlite3 shell run on a file.
#pragma once

#include <string>

#include "MDao/MDao.h"
#include "support/TempDir.h"

namespace engine_test {

using ScratchDir = ::TempDir;

dao::Ref<dao::Engine> Engine();
dao::Ref<dao::Workspace> Workspace();

struct ShellResult {
  int status = 0;
  std::string out;  // standard output and standard error together
};
// Runs `sqlite3 -batch FILE` with the SQL on standard input.
ShellResult Shell(const std::string& file, const std::string& sql);

bool FileExists(const std::string& name);
std::string ReadFile(const std::string& name);

// Runs f and returns the message of the ole::EOleException it raises, or
// "" when it raises nothing.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const ole::EOleException& e) {
    return e.Message;
  }
  return "";
}

}  // namespace engine_test
