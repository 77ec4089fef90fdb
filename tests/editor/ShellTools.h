// Temporary folders and the stock sqlite3 shell, for tests on real files.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/vcl/Classes.h"
#include "support/TempDir.h"

// Runs a shell command; returns its standard output and sets status to its
// exit status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs SQL through the stock sqlite3 shell on a file (creating it when it
// does not exist); raises when the shell fails.
inline std::string Sqlite3(const std::string& file, const std::string& sql) {
  static std::atomic<int> counter{0};
  std::string script = file + ".script" + std::to_string(counter++) + ".sql";
  vcl::WriteFileAtomically(script, sql);
  int status = 0;
  std::string out = RunCommand("sqlite3 -batch " + ShellQuote(file) + " < " + ShellQuote(script) + " 2>&1", &status);
  std::filesystem::remove(script);
  if (status != 0) throw std::runtime_error("sqlite3 failed: " + out);
  return out;
}
