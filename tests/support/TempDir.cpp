/*
 * Makes a uniquely named folder with mkdtemp, which fills in the X's in place, and deletes it
 * recursively on destruction.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

TempDir::TempDir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("schemora-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder from " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // A failed removal is dropped, not thrown from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
