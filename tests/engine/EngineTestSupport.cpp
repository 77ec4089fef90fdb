#include "engine/EngineTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Backends.h"
#include "engine/sqlite/SqliteEngine.h"

namespace engine_test {

dao::Ref<dao::Engine> Engine() {
  static dao::Ref<dao::Engine> engine = engine::CreateEngine();
  return engine;
}

dao::Ref<dao::Workspace> Workspace() { return Engine()->Workspaces(0); }

ShellResult Shell(const std::string& file, const std::string& sql) {
  char tmpl[] = "/tmp/schemora-shell-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) std::abort();
  ::close(fd);
  {
    // The inner block closes the stream, so the script is complete before sqlite3 reads it.
    std::ofstream in(tmpl);
    in << sql;
  }
  std::string cmd = "sqlite3 -batch '" + file + "' < '" + tmpl + "' 2>&1";
  ShellResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  // A shell ended by a signal gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::unlink(tmpl);
  return r;
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace engine_test
