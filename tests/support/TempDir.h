// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes. Every test program has it.
#pragma once

#include <string>

class TempDir {
 public:
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder itself.
  const std::string& Path() const { return path_; }
  // A file name inside the folder.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
