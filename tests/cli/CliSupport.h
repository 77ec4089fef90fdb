// Running the schemora program in tests: arguments in, exit status and the
// two output streams out; a scratch folder per test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "platform/vcl/Classes.h"

namespace clitest {

namespace fs = std::filesystem;

struct Result {
  int Status = -1;
  std::string Out, Err;
};

// Runs schemora with the arguments in folder dir; standard input is empty.
inline Result Run(const std::vector<std::string>& args, const fs::path& dir) {
  fs::path out = dir / ".stdout", err = dir / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    std::string program = SCHEMORA_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Out = vcl::ReadFileBytes(out.string());
  r.Err = vcl::ReadFileBytes(err.string());
  fs::remove(out);
  fs::remove(err);
  return r;
}

inline std::string Fixture(const std::string& sample, const std::string& file) {
  return std::string(SCHEMORA_FIXTURES) + "/forms/" + sample + "/" + file;
}

inline std::vector<std::string> Samples() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(std::string(SCHEMORA_FIXTURES) + "/forms"))
    if (e.is_directory()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Replaces the description of the form with that of the JSON and saves the
// form, without the check of the whole description that load-json makes:
// how the tests get a form holding a description load-json refuses, to see
// what the other commands do with it.
inline void SaveUnchecked(const fs::path& form, const std::string& json) {
  cli::StartUp();
  cli::TOpenForm f = cli::OpenForm(form.string(), {});
  cli::SchemoraFromJson(*f.Schemora, cli::ParseJson(json));
  vcl::SaveFormFile(f.Document, form.string());
}

// A file's bytes and modification time, to show that it was not touched.
struct Snapshot {
  std::string Bytes;
  struct timespec MTime {};
  bool operator==(const Snapshot& o) const {
    return Bytes == o.Bytes && MTime.tv_sec == o.MTime.tv_sec && MTime.tv_nsec == o.MTime.tv_nsec;
  }
};

inline Snapshot Snap(const fs::path& file) {
  Snapshot s;
  s.Bytes = vcl::ReadFileBytes(file.string());
  struct stat st {};
  stat(file.c_str(), &st);
  s.MTime = st.st_mtim;
  return s;
}

// A scratch folder for one test, removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
    dir_ = fs::temp_directory_path() / ("schemora-cli-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::vector<std::string>& args) { return clitest::Run(args, dir_); }
  // Copies a file into the scratch folder (writable) under a name.
  fs::path Copy(const std::string& from, const std::string& name) {
    fs::path to = dir_ / name;
    vcl::WriteFileAtomically(to.string(), vcl::ReadFileBytes(from));
    return to;
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path to = dir_ / name;
    vcl::WriteFileAtomically(to.string(), bytes);
    return to;
  }
  std::string Read(const std::string& name) { return vcl::ReadFileBytes((dir_ / name).string()); }

  fs::path dir_;
};

// One line on standard error, starting "schemora: ".
inline ::testing::AssertionResult OneErrorLine(const Result& r) {
  if (r.Err.rfind("schemora: ", 0) != 0) return ::testing::AssertionFailure() << "stderr: " << r.Err;
  size_t nl = r.Err.find('\n');
  if (nl != r.Err.size() - 1) return ::testing::AssertionFailure() << "not one line: " << r.Err;
  return ::testing::AssertionSuccess();
}

}  // namespace clitest
