#include "component/ConvertedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "Mconst/Mconst.h"
#include "component/Schemora.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileChecks.h"

namespace {

// "Query 'X' has no view: ...": about the views of the scratch file, of no
// use for a file that stores its queries its own way.
bool IsViewNote(const std::string& text) {
  return text.rfind("Query '", 0) == 0 && text.find("' has no view: ") != std::string::npos;
}

// "The description's N objects in X's own words are not made ...": said
// once, for the target, before the build.
bool IsNativeNote(const std::string& text) {
  return text.rfind("The description's ", 0) == 0 && text.find(" own words are not made ") != std::string::npos;
}

std::string WithArticle(const std::string& noun) {
  const bool vowel = !noun.empty() && std::string("AEIOUaeiou").find(noun[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + noun;
}

// "Field 'T.F' is a calculated field (...): ... SQLite computes no value
// for it": about the scratch file's column; the target names its own.
bool IsUncomputedNote(const std::string& text) {
  return text.rfind("Field '", 0) == 0 && text.find("' is a calculated field (Expression ") != std::string::npos &&
         text.find(", but SQLite computes no value for it (") != std::string::npos;
}

}  // namespace

void BuildConvertedFile(TSchemora& schemora, const engine::Backend& backend, const std::string& target,
                        const std::function<void(const std::string& scratch)>& build,
                        const engine::ConvertOptions& options, bool newFile, const bool* unchanged) {
  if (backend.checkNew) backend.checkNew(target);
  const std::string noun = backend.fileNoun.empty() ? backend.name + " file" : backend.fileNoun;
  // A file that sorts and compares text in one order only: another order
  // of the component's would make its queries answer differently.
  if (newFile && !backend.onlyLocale.empty() && sDBLang[schemora.CollatingOrder()] != backend.onlyLocale) {
    const std::string line = "The collating order " + DBLanguageName(schemora.CollatingOrder()) +
                             " is not written: the " + noun + " sorts and compares text in the " +
                             backend.onlyLocaleName + ".";
    if (options.refuseLoss) throw vcl::Exception(line + " Refusing losses was asked; nothing was written.");
    vcl::ShowNote(line);
  }
  // Objects in the scratch engine's own words (a table's CREATE text as
  // another tool wrote it, triggers, views other tools made) have no place
  // in the target: named once; the tables themselves are made from the
  // description.
  NoteNativeNotMade(*schemora.DatabaseDesc, "in " + WithArticle(noun));
  vcl::TTempFile scratch;
  vcl::MakeTempBeside(target, "build", scratch);
  ::unlink(scratch.Path().c_str());  // the engine makes the file itself
  std::deque<vcl::TTempFile> beside;
  if (auto builder = engine::FindBackend(backend.buildsWith))
    for (const std::string& suffix : builder->sideFiles) beside.emplace_back(scratch.Path() + suffix);
  {
    // The calling thread's notes about the scratch file stay here; the
    // rest go on to whoever hears them.
    vcl::TThreadMessageCapture passOn([](const std::string& text) { vcl::ShowMessage(text); },
                                      [](const std::string& text) {
                                        if (IsViewNote(text) || IsNativeNote(text) || IsUncomputedNote(text)) return;
                                        vcl::ShowNote(text);
                                      });
    build(scratch.Path());
  }
  if (unchanged && *unchanged) return;
  engine::ConvertOptions write = options;
  if (!write.note) write.note = [](const std::string& text) { vcl::ShowNote(text); };
  backend.writeFrom(scratch.Path(), target, write);
}

void CreateConvertedDatabase(TSchemora& schemora, const engine::Backend& backend, const std::string& fileName,
                             bool overwrite) {
  // Only a regular file is replaced: a link's target is (the link stays),
  // and a folder, device or FIFO, or a read-only file, is refused.
  const std::string path = overwrite ? vcl::CheckOutputPath(fileName) : fileName;
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && !overwrite)
    throw vcl::EInOutError("Cannot create \"" + fileName + "\": the file exists. Nothing was changed.");
  engine::ConvertOptions options;
  options.replace = exists;
  BuildConvertedFile(
      schemora, backend, path, [&](const std::string& scratch) { schemora.CreateDatabase(scratch, false); }, options);
}
