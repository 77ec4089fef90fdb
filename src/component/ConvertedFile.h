// Databases of an engine that writes its files whole from another engine's
// database (engine::Backend::writeFrom, the Access writer): the component's
// create and transfer build such a database as a scratch file of that
// other engine, exactly as for a target of it, and the backend writes the
// scratch as the target once the whole operation succeeded.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/Backends.h"

class TSchemora;

// Builds the target through a scratch file beside it: `build` makes the
// database there (the scratch name does not exist yet; the engine makes
// it), then `backend` writes it as `target` under a temporary name and
// renames it. Before the build: the backend's own check of the target,
// and a note (or, with refuseLoss, a refusal) for what the file cannot hold
// of the description (another collating order, objects in another
// engine's own words). Notes of the build about the scratch file itself
// (its queries' views, its engine's objects) are not passed on. The
// scratch and everything beside it go whatever happens; a failure leaves
// nothing at the target (an existing file untouched).
// `newFile` false: an existing file written anew keeps the order it sorts
// in, whatever the component's. When `unchanged` is given and the build
// sets it, nothing is written (the file stays byte for byte).
void BuildConvertedFile(TSchemora& schemora, const engine::Backend& backend, const std::string& target,
                        const std::function<void(const std::string& scratch)>& build,
                        const engine::ConvertOptions& options, bool newFile = true, const bool* unchanged = nullptr);

// TSchemora::CreateDatabase of a target that `backend` writes by
// conversion: the description, relations, queries and the Script built in
// the scratch, then written. Without `overwrite` an existing file is
// refused; with it a regular file is replaced (keeping its owner and
// permissions).
void CreateConvertedDatabase(TSchemora& schemora, const engine::Backend& backend, const std::string& fileName,
                             bool overwrite);

// A run that writes a file by conversion (create, transfer, and the
// rebuild, script, compact and repair of an existing file written anew)
// makes hidden temporary files beside its target: ".NAME.build-XXXXXX"
// (the scratch, with its journal), ".NAME.writing-XXXXXX" and
// ".NAME.trial-XXXXXX" (the writer's), ".NAME.compact-XXXXXX" and
// ".NAME.repair-XXXXXX" (a compacted or repaired file before it takes the
// name), and those made beside them in turn ("..NAME.build-X.transfer-Y").
// A killed run leaves them. While a TConvertedRun lives, the run holds a
// shared lock on the target's folder; the outermost one on a thread first
// tries the lock alone, and when no other such run in the folder holds it
// (so none of them is live) removes the temporary files of NAME that such
// runs make, exactly by those names and only those older than this
// process (a compacted or repaired file only when it is a complete file
// of the target's kind). Anything else in the folder is not touched.
class TConvertedRun {
 public:
  explicit TConvertedRun(const std::string& target);
  ~TConvertedRun();
  TConvertedRun(const TConvertedRun&) = delete;
  TConvertedRun& operator=(const TConvertedRun&) = delete;

 private:
  int folder_ = -1;
};
