// Databases of an engine that writes its files whole from another engine's
// database (engine::Backend::writeFrom, the Access writer): the component's
// create and transfer build such a database as a scratch file of that
// other engine, exactly as for a target of it, and the backend writes the
// scratch as the target once the whole operation succeeded.
#pragma once

#include <functional>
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
