// Schemora for applications: what a program that ships its database schema
// inside a form file uses. Load the form (a file, binary or text, or bytes
// built into the program) or a bare description, pick its schema component,
// and create, rebuild (with progress, or as a dry run that only reports the
// plan), compact or repair a database, run the component's script on one,
// import a description from one, move a database's rows into a new one
// built from the description, write the text or Markdown report or the
// diagram (DOT, Mermaid), run a stored query, and take the library's notes.
//
// The header and what it includes need C++17; the library itself is built
// as C++20.
//
// These are thin wrappers over the component, TSchemora. This header
// includes nothing of the library's own (it only names TSchemora and the
// form's document): an application passes the component it gets from
// Form::Schemora() to the calls below. One built inside the library's
// source tree may reach further through the library's own headers
// (component/Schemora.h); those are not installed. The engines
// register themselves the first time a database is opened; nothing has to
// be called first.
//
// Threads: independent work (each thread with its own component and its own
// database files) may run on separate threads at the same time. One
// component, Form or database object must not be used by two threads at
// the same time; hand it over only with the caller's own synchronisation.
// The engine and the component's current database (DBEngine, Database) are
// one per thread, so each thread's operations reach only what that thread
// opened. Process-wide settings (registered classes, message and note
// handlers) are best installed before the threads start; the handlers may
// then be called from several threads at once.
//
// Failures are exceptions derived from std::exception, whose message says
// what was wrong. An engine's error also says what kind of
// fault it is, the same on every engine (a broken constraint, a missing
// object, a name taken, busy, I/O, permission, syntax: KindOf below), which
// engine raised it (Source) and that engine's own code (NativeCode: SQLite's
// extended result code, PostgreSQL's SQLSTATE). A failed operation leaves its input file as it was,
// except where the component's own operation documents otherwise.
//
//   schemora::Form form = schemora::Form::Load("shop.dfm");
//   if (!std::filesystem::exists("shop.db")) {
//     schemora::Create(form.Schemora(), "shop.db");
//   } else {
//     schemora::RebuildOptions plan;
//     plan.DryRun = true;
//     std::cout << schemora::Rebuild(form.Schemora(), "shop.db", plan);
//     schemora::Rebuild(form.Schemora(), "shop.db");
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schemora/version.h"

// The schema component and the form's parts, named only.
class TSchemora;
namespace vcl {
class TComponent;
struct TFormDocument;
}  // namespace vcl

namespace schemora {

// The two formats of a form file.
enum class FormFormat { Binary, Text };

struct LoadOptions {
  // The 8-bit code page of the form's strings.
  int CodePage = 1252;
  // The schema component to use; empty: the form must hold exactly one.
  std::string Component;
};

// A form held in memory and the schema component chosen in it. The form owns
// the component; the reference Schemora() gives stays valid while the Form
// lives (also after it is moved).
class Form {
 public:
  // Reads a form file, binary or text (recognised by its content).
  static Form Load(const std::string& fileName, const LoadOptions& options = {});
  // Reads a form from its bytes, e.g. a form built into the program; origin
  // names it in error messages.
  static Form FromBytes(std::string_view bytes, const LoadOptions& options = {}, const std::string& origin = "form");
  // A form with one schema component holding the given description: the
  // bytes of the component's "Metadata" property (TSchemora::SaveToStream).
  static Form FromDescription(std::string_view description, int codePage = 1252);

  Form(Form&& other) noexcept;
  Form& operator=(Form&& other) noexcept;
  ~Form();

  TSchemora& Schemora() const { return *schemora_; }
  // The whole form (its component tree), for a program built with the
  // library's own headers.
  vcl::TFormDocument& Document();
  // Writes the form (in the format it was read in, or the one given) to a
  // temporary file in the same folder that then replaces fileName.
  void Save(const std::string& fileName, std::optional<FormFormat> format = std::nullopt) const;
  // The form's bytes, in the format it was read in or the one given.
  std::string Bytes(std::optional<FormFormat> format = std::nullopt) const;

 private:
  Form();
  std::unique_ptr<vcl::TFormDocument> document_;
  TSchemora* schemora_ = nullptr;
};

// The schema components a component tree holds, depth first.
std::vector<TSchemora*> SchemaComponents(vcl::TComponent& root);
// The schema component named name, or the only one when name is empty.
// Errors say what the tree holds instead.
TSchemora& FindSchemaComponent(vcl::TComponent& root, const std::string& name = "");

// The description as a stream (the component's "Metadata" property).
std::string Description(TSchemora& schemora);

// Creates a new database: tables, relations, queries, then the script. A
// new path ending in .mdb (any case) becomes a real Access 2000-2003 file,
// one ending in .accdb an Access 2007 file (what either cannot hold as the
// description says is named as a note first), any other new path a SQLite
// database, a postgresql:// URI a database on that server; an existing file
// keeps its kind. An existing file is refused unless replace is set.
void Create(TSchemora& schemora, const std::string& database, bool replace = false);

// A step of a rebuild, and for each table the way it takes ("KeepTable",
// "AlterTable", "CopyOldData") with its rows.
struct ProgressEvent {
  std::string Step;   // e.g. "CopyOldData"
  std::string Table;  // the table a step is about, else empty
  int64_t Rows = -1;  // rows copied, -1 when not known
};
using ProgressHandler = std::function<void(const ProgressEvent&)>;

struct RebuildOptions {
  // Only work out the plan (the database is opened read-only) and return it.
  bool DryRun = false;
  // Drop the triggers, views, indexes and checks that name a field or table
  // the description removes (each named on the note channel) instead of
  // refusing the rebuild.
  bool DropDependents = false;
  // Refuse the rebuild, before anything changes, when a non-null value would
  // be lost or its text rewritten by a type change.
  bool RefuseLoss = false;
  // Called for each step, and for each table with the way it takes
  // ("KeepTable", "AlterTable", "CopyOldData") and its rows.
  ProgressHandler Progress;
};
// Brings an existing database to the description in one transaction,
// keeping its rows; returns the plan text for a dry run, else nothing. An
// Access file is rebuilt in a scratch database and written anew (what it
// holds that the file written anew cannot is refused with RefuseLoss,
// else named "Lost: ..." as a note); a dry run of one is not available
// through the library yet.
std::string Rebuild(TSchemora& schemora, const std::string& database, const RebuildOptions& options = {});

// What a rebuild would do, found by running it as a trial that is rolled
// back (the database is left as it was).
struct RebuildPlan {
  std::string Text;  // the plan, ending in the verdict
  bool WouldFail = false;
  // The statements the rebuild would run, in order, as a script for the
  // engine's shell (sqlite3, psql); empty when it would fail.
  std::string Sql;
};
RebuildPlan PlanRebuild(TSchemora& schemora, const std::string& database, const RebuildOptions& options = {});

struct TransferOptions {
  // Replace an existing target file or a server schema that holds tables.
  bool Replace = false;
  // Refuse, before anything is written, when source values would be left
  // behind (columns or tables the description lacks).
  bool RefuseLoss = false;
};
// Builds target (a new Access file for a path ending in .mdb, a new SQLite
// file for any other path, or a PostgreSQL database named by a
// postgresql:// URI) from the description and fills it with the rows of
// source (an Access file, a SQLite database or a URI). The target appears
// only when everything succeeded.
void Transfer(TSchemora& schemora, const std::string& source, const std::string& target,
              const TransferOptions& options = {});

// The library's notes: what an operation did differently from the
// description without failing (a query left without a view, a rule kept
// but not enforced, a dependent object dropped), one line each. Without a
// handler they go to standard error.
using NoteHandler = std::function<void(const std::string& note)>;
// Every thread's notes go to handler (empty: standard error again); returns
// the one before. The handler may be called from several threads at once.
NoteHandler SetNoteHandler(NoteHandler handler);
// While it lives, the calling thread's notes and messages go to handler
// instead, ahead of the process-wide one; other threads' go on as before.
class NoteCapture {
 public:
  explicit NoteCapture(NoteHandler handler);
  ~NoteCapture();
  NoteCapture(const NoteCapture&) = delete;
  NoteCapture& operator=(const NoteCapture&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

// Compacts or repairs a database, keeping the old file as database + ".bak".
// An Access file is read whole and written anew (a leftover ".bak" refuses
// both); its repair skips and counts what of it does not make sense.
void Compact(const std::string& database);
void Repair(const std::string& database);
// The report of the calling thread's last Repair, taken: what came back
// and what was lost, table by table (the lines `schemora repair` prints);
// empty when there is none.
std::string TakeRepairReport();

// Runs the component's script (one statement a line; lines holding "//"
// are comments) on an existing database (an Access file: on a scratch
// database holding it, then written anew).
void RunScript(TSchemora& schemora, const std::string& database);

// Replaces the description with the schema of a database file (SQLite, or
// Access through the read-only engine).
void Import(TSchemora& schemora, const std::string& database);

// The rows of a database's stored query `name` (letter case aside), its
// Jet SQL translated for the engine as a view would be; a PARAMETERS
// query's values are bound by name (never spliced into the SQL), each
// checked against its declared type. A missing, unknown or doubled
// parameter, an action query or one that cannot be translated exactly is
// refused naming it. An Access file's queries run on a SQLite copy of the
// file made for the call and removed after it (the file is only read).
// Values: Null, Integer, Real, Text (UTF-8) or Blob.
struct Value {
  enum Kind : uint8_t { Null, Integer, Real, Text, Blob };
  Kind kind = Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text (UTF-8) or Blob
};
struct QueryRows {
  std::vector<std::string> Columns;
  std::vector<std::vector<Value>> Rows;
};
QueryRows RunQuery(const std::string& database, const std::string& name,
                   const std::map<std::string, std::string>& parameters = {});

// The portable kind of an error: an engine error's Kind, Other for any other
// exception.
enum class ErrorKind {
  Other,                // none of the kinds below, or not known
  ConstraintViolation,  // a row breaks a key, NOT NULL, foreign key or check
  MissingObject,        // a table, field, index, query, file or item is not there
  AlreadyExists,        // an object of that name is there already
  Busy,                 // locked or busy: another connection or process holds it
  IO,                   // the file or the storage failed (read, write, full, damaged, cannot open)
  Permission,           // not allowed: read-only, no privilege, authentication
  Syntax,               // the statement or expression cannot be read
};
ErrorKind KindOf(const std::exception& error);

// The text report of the description (UTF-8, CR LF line ends), in memory or
// written safely to a file.
std::string Report(const TSchemora& schemora);
void WriteReport(const TSchemora& schemora, const std::string& fileName);
// The Markdown report: tables, fields, indexes, relations and queries, with
// the diagram as a Mermaid block.
std::string MarkdownReport(const TSchemora& schemora);

// The entity-relationship diagram of the description (or of the tables
// named and their neighbours that many relations away), as Graphviz DOT or
// as a Mermaid erDiagram. Unknown table names raise naming them.
enum class DiagramFormat { Dot, Mermaid };
std::string Diagram(const TSchemora& schemora, DiagramFormat format, const std::vector<std::string>& tables = {},
                    int neighbours = 0);

}  // namespace schemora
