// TSchemora: the schema component. It owns a schema description, carries
// the collating order of new databases and a SQL script, stores the
// description in form files as the binary property "Metadata", and turns
// the description into databases.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "MDao/MDao.h"
#include "Mclass/Mclass.h"
#include "Mconst/Mconst.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Component.h"

// The database the calling thread's current operation has created or opened
// (closed afterwards, kept until the thread's next operation replaces it).
// One per thread, like DBEngine: operations on separate threads never see
// each other's database.
extern thread_local dao::Ref<dao::Database> Database;

// One step or table of a long operation, for progress display.
struct TProgressEvent {
  std::string Step;  // e.g. "CopyOldData"
  // The table a step is about (of the relation and query steps, the
  // relation or query), else empty.
  std::string Table;
  int64_t Rows = -1;  // rows copied, -1 when not known
};
using TProgressHandler = std::function<void(const TProgressEvent&)>;

// How a rebuild may go (RebuildDatabase and its plan).
struct TRebuildOptions {
  // Drop the triggers, views, indexes and checks that name a field or table
  // the description removes (each one named), instead of refusing.
  bool DropDependents = false;
  // Stop before changing anything when a non-null value would be lost or
  // its text changed by a type conversion.
  bool RefuseLoss = false;
  // Copy every changed table whole (no change in place, no definition
  // edited alone), as the rebuild did before it learned cheaper ways; the
  // tests compare both ways.
  bool ForceCopy = false;
  // Where RebuildDatabase puts, with RefuseLoss unset, the values it is
  // about to lose, in the plan's words: read through the rebuild's own
  // connection before anything changes (left empty when that reading
  // fails; the rebuild then names what stops it). Not filled when null.
  std::vector<std::string>* Losses = nullptr;
};

class TSchemora : public vcl::TComponent {
 public:
  explicit TSchemora(vcl::TComponent* owner);
  ~TSchemora() override;

  std::string ClassName() const override { return "TSchemora"; }
  std::vector<vcl::TPropInfo> PublishedProperties() const override;
  void DefineProperties(vcl::TFiler& filer) override;

  TDatabaseDesc* DatabaseDesc;

  TDBLanguage CollatingOrder() const { return collatingOrder_; }
  void SetCollatingOrder(TDBLanguage value) { collatingOrder_ = value; }
  vcl::TStrings& Script() { return *script_; }
  const vcl::TStrings& Script() const { return *script_; }
  // Replaces the script's lines when their whole text differs from value's.
  void SetScript(const vcl::TStrings& value);

  // Empties the description (tables, relations, queries).
  void ClearMetadata();

  // The "Metadata" property: the description as a flat sequence of typed
  // values.
  void SaveToStream(vcl::TStream& stream);
  void LoadFromStream(vcl::TStream& stream);
  // The code page of the form the component is streamed in.
  int CodePage = 1252;

  // Database operations.
  void CompactDatabase(const std::string& fileName);
  void RepairDatabase(const std::string& fileName);
  void ProcessScript();
  void CreateTables();
  void CreateRelations();
  void CreateQueries();
  void DeleteRelations();
  void DeleteQueries();
  void CreateDatabase(const std::string& fileName, bool overwrite);
  void RenameTables();
  void DeleteOldTables();
  void CopyOldData();
  void RebuildDatabase(const std::string& fileName);

  // Progress of long operations; empty by default.
  TProgressHandler OnProgress;
  // Options of the next rebuild.
  TRebuildOptions RebuildOptions;

 private:
  void ReadMetadata(vcl::TStream& stream) { LoadFromStream(stream); }
  void WriteMetadata(vcl::TStream& stream) { SaveToStream(stream); }

  TDBLanguage collatingOrder_ = dbLangGeneral;
  std::unique_ptr<vcl::TStringList> script_;
};

// A table definition made from a described table (fields and indexes), not
// yet appended; and the described table's properties (its description, the
// fields' extra properties) put on the stored table. Both work on Database.
dao::Ref<dao::TableDef> MakeTableDef(const TTableDesc& table);
// The description's extra properties of one field, appended to `field`
// (before or after the field joins its table).
void AddFieldProperties(dao::Field& field, const TTableDesc& table, const TFieldDesc& desc);
// An index of a described table, for the table definition given.
dao::Ref<dao::Index> MakeIndex(dao::TableDef& tableDef, const TTableDesc& table, const TIndexDesc& index);
void AddTableProperties(dao::TableDef& tableDef, const TTableDesc& table);
// "Query 'X' has no view on ENGINE: why", and whether it still runs
// (schemora query); `engine` is the database's (dao::Database::EngineName).
std::string NoViewNote(const std::string& name, const std::string& why, dao::QueryDef& stored,
                       const std::string& engine);
// Whether `text` is such a note about a database of `engine`.
bool IsNoViewNote(const std::string& text, const std::string& engine);
// Refuses, before any file is touched, a description no database can be
// made from: an unknown collating order, a table named MSys*.
void CheckCreatable(TSchemora& schemora);
// Makes a new database file at path (which must not exist) in the
// workspace from the description: tables, relations, queries and, when
// asked, the Script.
// The description's native objects of the file's engine are made (see
// BuildFromNative) unless `withNative` is false; then a note names each.
// `target` is the name the file will take when `path` is a temporary name:
// the file is made by the engine that name calls for (its extension, in
// the engine registry).
// With `deferredTriggers` the triggers are not made but put there, for
// MakeDeferredNative once rows are loaded.
void BuildDatabaseFile(TSchemora& schemora, dao::Workspace& workspace, const std::string& path, bool withScript,
                       bool withNative = true, const std::string& target = "",
                       std::vector<const TNativeObject*>* deferredTriggers = nullptr);
// Makes the native objects a build deferred (its triggers) in the database
// file at path; each one that cannot be made is named in a note.
void MakeDeferredNative(dao::Workspace& workspace, const std::string& path,
                        const std::vector<const TNativeObject*>& deferred);
// Tells, in one note, that the description's objects in an engine's own
// words are not made here, and why; nothing when it holds none.
void NoteNativeNotMade(const TDatabaseDesc& desc, const std::string& why);
// The same on a database server (a connection URI), in one transaction:
// `fill` runs last inside it (a transfer's rows), and any failure leaves
// the schema as it was. `overwrite` replaces what the schema holds.
// With `trial` everything is done up to the commit and then rolled back.
void BuildServerDatabase(TSchemora& schemora, dao::Workspace& workspace, const std::string& uri, bool overwrite,
                         bool withScript, const std::function<void()>& fill, bool trial = false);

// Brings the new, empty database file at path to the description the way
// a rebuild does (RebuildDatabase), which makes the tables the description
// holds in the engine's own words from their text: create and rebuild then
// make the same schema. Used by BuildDatabaseFile for a description with
// native objects of the file's engine.
void BuildFromNative(TSchemora& schemora, const std::string& path,
                     std::vector<const TNativeObject*>* deferredTriggers = nullptr);

// On a server database just made (Database, inside its transaction) from a
// description with objects in that engine's own words: brings it to the
// description the way a rebuild does, runs the Script when asked, then
// `fill` (a transfer's rows), and then makes the triggers, which so do not
// fire on the rows loaded. False, with nothing done, for a description
// without such objects.
bool BuildServerFromNative(TSchemora& schemora, dao::Workspace& workspace, bool withScript,
                           const std::function<void()>& fill);

// True when a table named "_" + name exists in Database.
bool OldTableExists(const std::string& name);
