/*
 * Makes a temporary SQLite copy of a database file and hands the copy's path to a caller's
 * function. A scratch folder holds the copy, the import fills a description private to the run,
 * the transfer writes the copy from it, and the work runs last. Meanwhile notes are captured and
 * exceptions caught, so that their texts name the file instead of the copy. The folder goes when
 * its object leaves scope, also after an error.
 */
#include "editor/QueryCopy.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "component/Schemora.h"
#include "component/Transfer.h"
#include "editor/Import.h"
#include "engine/Backends.h"
#include "platform/ole/OleErrors.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"

namespace {

// A folder of the run's own, removed with all it holds when the object goes.
class TScratchFolder {
 public:
  TScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/schemora-query-XXXXXX";
    // mkdtemp writes the folder's real name over the X's, so it needs a writable buffer ending in
    // a null character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
      throw vcl::EInOutError("Cannot make a scratch folder for the query (" + pattern + "): " + std::strerror(errno) +
                             ".");
    path_ = name.data();
  }
  ~TScratchFolder() {
    // The overload with an error code reports a failed removal without throwing, which would be
    // fatal in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// `text` with the copy's name replaced by the file it stands for.
std::string AboutFile(std::string text, const std::string& copy, const std::string& file) {
  const std::string shown = engine::DisplayName(file);
  // The full path goes first: it ends in the bare name, and replacing that first would leave the
  // scratch folder in front of the shown name.
  for (const std::string& name : {copy, std::filesystem::path(copy).filename().string()}) {
    if (name.empty()) continue;
    // The search resumes behind the inserted name, so the loop ends even when that name contains
    // the copy's.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + shown.size()))
      text.replace(at, name.size(), shown);
  }
  return text;
}

// "Query 'X' has no view on SQLite: ...": about the copy's views, of no use
// to a run.
bool IsViewNote(const std::string& text) { return IsNoViewNote(text, "SQLite"); }

}  // namespace

bool QueriesRunOnCopy(const std::string& path) { return engine::IsDatabaseFileOf(path, "Access"); }

void RunOnSqliteCopy(const std::string& path, const std::function<void(const std::string& copy)>& work) {
  // Outside the try, so the copy is still there while work's exceptions are handled, and a failure
  // to make the folder passes through unchanged.
  TScratchFolder folder;
  // The copy's name says whose it is, should a message still show it.
  const std::string copy = folder.Path() + "/" + std::filesystem::path(path).filename().string() + ".db";
  try {
    {
      vcl::TThreadMessageCapture passOn([](const std::string& text) { vcl::ShowMessage(text); },
                                        [&](const std::string& text) {
                                          if (!IsViewNote(text)) vcl::ShowNote(AboutFile(text, copy, path));
                                        });
      TSchemora own(nullptr);
      ImportMetadata(*own.DatabaseDesc, path);
      TransferDatabase(own, path, copy);
    }
    vcl::TThreadMessageCapture passOn([](const std::string& text) { vcl::ShowMessage(text); },
                                      [&](const std::string& text) { vcl::ShowNote(AboutFile(text, copy, path)); });
    work(copy);
  } catch (const ole::EOleException& e) {
    // Caught before the general handler, which keeps the text alone: here the source, codes and
    // kind survive.
    throw ole::EOleException(AboutFile(e.what(), copy, path), e.Source, e.ErrorCode, e.Kind, e.NativeCode);
  } catch (const std::exception& e) {
    throw vcl::Exception(AboutFile(e.what(), copy, path));
  }
}
