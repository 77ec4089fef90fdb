// Databases of an engine that writes its files whole from another engine's
// database (engine::Backend::writeFrom, the Access writer): the component's
// create and transfer build such a database as a scratch file of that
// other engine, exactly as for a target of it, and the backend writes the
// scratch as the target once the whole operation succeeded.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Backends.h"

class TSchemora;
class TDatabaseDesc;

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

// ---- An existing file kept up by writing it anew ------------------------
//
// Rebuild, script, compact and repair of a file of a backend that writes
// its files whole (an Access file) read the file whole into a scratch
// database of the engine that builds them (its own description as import
// reads it, its rows through the transfer), do their work there with that
// engine's own code, and write the scratch as a new file under a temporary
// name that replaces the old one only once complete.

// How the component reads a file's own description: the editor's import,
// which lies above the component. The editor's Register and the library's
// interface set it at start-up; unset, keeping such a file up is refused
// with the reason.
using TDescriptionReader = std::function<void(TDatabaseDesc& desc, const std::string& fileName)>;
void SetDescriptionReader(TDescriptionReader reader);

// The backend that keeps the existing file `path` up by writing it anew;
// nullptr for a URI, a missing file or a file its engine builds in place.
std::shared_ptr<const engine::Backend> RewrittenBackendFor(const std::string& path);

// Reads the file `path` into the new scratch database `scratch`. What the
// reader cannot carry (a column kind it does not read) is refused with
// refuseLoss, else named. A field of the file that `described` has with
// the same type takes that field's marks (updatable, fixed or variable:
// the file stores none) and the description's value of a number property
// stored in another kind, so that a field described as it stands is kept
// as it is. A refusal says the file's values cannot be read, with `allow`
// (the command's option that lets it go on) when one is given.
void ReadConvertedFileInto(const engine::Backend& backend, const std::string& path, const std::string& scratch,
                           bool refuseLoss, const TDatabaseDesc* described = nullptr, const std::string& allow = "");

// `text` with the scratch database's name replaced by the file it stands
// for: what the scratch's engine says about the scratch is about the file.
std::string AboutConvertedFile(std::string text, const std::string& scratch, const std::string& file);
// Runs `work` on the scratch; its notes and its failure are passed on
// about the file.
void OnConvertedScratch(const std::string& scratch, const std::string& file, const std::function<void()>& work);

// Refuses, naming each, what the file would not hold once written anew
// (Backend::unwritable); `allow` (may be empty) says how to allow it.
void RefuseUnwritten(const std::vector<std::string>& unwritten, const std::string& allow);

// The file's identity and state as it stands (EInOutError when it cannot
// be read), and the refusal once another program has written to it since:
// the new file would drop that write. `command` is the operation's verb.
struct stat ConvertedFileState(const std::string& path);
void CheckConvertedFileUnchanged(const std::string& path, const struct stat& before, const std::string& command);

// Compact ("compact") or repair ("repair") of such a file: written anew
// under a temporary name beside it (".NAME.compact-XXXXXX"), then the old
// file takes the name NAME.bak (a second name made first; a leftover one
// refuses before anything moves) and the new one the file's name. A kill
// at any moment leaves a complete file under the name; nothing the reader
// or the writer would leave out is allowed to go. A repair reads the file
// to salvage it (engine::SalvageRead): what does not make sense is skipped
// and counted in the thread's repair report (engine::TakeRepairReport).
void RewriteConvertedFile(const engine::Backend& backend, const std::string& fileName, const std::string& command);

// Runs `work` on the scratch (given by name) for a caller that has its own
// to do around it (seams, an analysis before); it must call `work` once.
using TScratchWork = std::function<void(const std::string& scratch, const std::function<void()>& work)>;

// Rebuild of such a file to the component's description: the component's
// own RebuildDatabase on the scratch (its ways, plan, refusals and
// RebuildOptions), then the scratch written anew over the file. What the
// file holds that the writer cannot write back (Backend::unwritable) is
// refused with RebuildOptions.RefuseLoss, else returned, one line each
// (the caller names them as lost). A rebuild that changes nothing in the
// scratch (Backend::changeMark of the scratch's engine) writes nothing and
// loses nothing: the file stays byte for byte.
std::vector<std::string> RebuildConvertedFile(TSchemora& schemora, const engine::Backend& backend,
                                              const std::string& fileName, const TScratchWork& around = {});

// The component's Script run on such a file: its lines run on the scratch
// by the scratch's engine, then the file is written anew. What the writer
// could not write back refuses the run (a Script has no way to allow it).
void ScriptConvertedFile(TSchemora& schemora, const engine::Backend& backend, const std::string& fileName,
                         const TScratchWork& around = {});
