// The commands of the `schemora` program (docs/cli.md): each opens the form
// file, finds the schema component, runs an editor verb or a component
// operation on it, and saves the form when the operation changed it. Each
// raises an exception on failure (the program prints it and exits with 1).
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/Schemora.h"
#include "editor/Diagram.h"
#include "platform/vcl/FileChecks.h"
#include "platform/vcl/FormFiles.h"

namespace cli {

struct TOptions {
  int CodePage = 1252;
  std::string Component;  // --component; empty when not given
};

// Registers the component classes, the editor and the engines, once.
void StartUp();

// A form file and the schema component chosen in it.
struct TOpenForm {
  std::string FileName;
  vcl::TFormDocument Document;
  TSchemora* Schemora = nullptr;
  // For an edit: the form file, locked against other edits until the
  // edited form has replaced it.
  std::shared_ptr<vcl::TFileDescriptor> EditLock;
};

// Reads a form file and picks its schema component: the one named by
// options.Component, or the only one. Errors name the file and, when the
// choice is unclear, list the schema components the form holds. With
// `forEdit` the file is locked first (an exclusive flock on the file read),
// so that a second command editing the same form is refused instead of
// losing one of the two edits.
TOpenForm OpenForm(const std::string& fileName, const TOptions& options, bool forEdit = false);

// OpenForm for a command taking FORM DATABASE. When FORM cannot be opened
// and the two look swapped (FORM is a database by its content or a
// connection URI, DATABASE a form), the error says that FORM comes first.
TOpenForm OpenFormBefore(const std::string& command, const std::string& form, const std::string& database,
                         const TOptions& options, bool forEdit = false);

// The database a DATABASE argument names: a connection URI as it is; a path
// with an extension as it is; a path without one as it is when it names a
// regular file and nothing is under the path with ".MDB", else with ".MDB"
// added (the editor's dialogs' default extension).
std::string DatabasePath(const std::string& path);

void New(const std::string& form, bool text, const std::string& name, bool force, const TOptions& options);
// The counts message; with views, then one line per described query that
// would have no view in a database made from the description.
// With list (or a database), then one line per table (fields, indexes and,
// from the database, rows), relation (its tables and fields) and query.
void Info(const std::string& form, const TOptions& options, bool views = false, bool list = false,
          const std::string& database = "");
void Import(const std::string& form, const std::string& database, const TOptions& options);
void Clear(const std::string& form, const TOptions& options);
// Replaces an existing DATABASE only when it is a SQLite database or empty,
// or when force is set.
void Create(const std::string& form, const std::string& database, const TOptions& options, bool force = false);
// A progress event in the user's words: per table what happens to it and
// its rows ("Table 'Orders': rewritten, 120 rows to copy"), else the phase
// the operation is in. What the program prints on a terminal.
std::string ProgressText(const TProgressEvent& e);
// Returns the exit status: 1 when a dry run finds that the rebuild would
// fail (its plan says why), else 0; failures of the rebuild itself raise.
// With sql, a dry run prints its plan as comments and then the statements
// the rebuild would run, in order, as a script for the engine's shell.
int Rebuild(const std::string& form, const std::string& database, bool dryRun, const TOptions& options,
            const TRebuildOptions& rebuild = {}, bool sql = false);
// Returns the exit status as Rebuild does. Without a form, the description
// is SOURCE's own schema as import reads it. TARGET is replaced only when it
// is a SQLite database or empty, or when force is set.
int Transfer(const std::string& source, const std::string& target, const std::string& form, bool dryRun, bool force,
             const TOptions& options, const TRebuildOptions& rebuild = {}, bool sql = false);
// The report format an output file's extension asks for (any case): "html"
// for .html and .htm, "markdown" for .md and .markdown, else "text" (also
// for "-", standard output).
std::string ReportFormatOf(const std::string& output);
// format "text" (the verb's report), "html" or "markdown".
void Report(const std::string& form, const std::string& output, const TOptions& options,
            const std::string& format = "text");
void Script(const std::string& form, const std::string& database, const TOptions& options);
// The diagram of the description (or of the tables chosen) to output, in
// the format of output's extension (.svg, .dot, .mmd).
void Diagram(const std::string& form, const std::string& output, const TDiagramOptions& diagram,
             const TOptions& options);
// The text as it goes to standard output: on a terminal, control
// characters other than tab and line ends are shown as their symbols
// (U+2400 on) rather than acting; into a file or a pipe it is the text.
std::string ForStandardOutput(const std::string& text);
// Runs stored query NAME of DATABASE and writes its rows to out as "csv"
// (a header line, then one line per row) or "json" (an array of objects).
// Each parameter is NAME=VALUE, bound to the query's parameter of that
// name, never written into its SQL; a missing or unknown one is refused.
// An action query (append, update, delete) runs only with `execute`;
// without it, its plan: it is tried and undone, and `err` gets what it
// would do, `out` the rows it would write or remove. With it, `err` gets
// what it did and `out` those rows.
void Query(const std::string& database, const std::string& name, const std::vector<std::string>& parameters,
           const std::string& format, bool execute, std::ostream& out, std::ostream& err);
void Compact(const std::string& database);
void Repair(const std::string& database);
void Show(const std::string& form, std::ostream& out, const TOptions& options);
void LoadJson(const std::string& form, const std::string& jsonFile, const TOptions& options);
// The edit verbs: one change to the description, checked as load-json
// checks a whole one (the form is saved only when a database can still be
// made from it). Names are matched as Jet matches them, letter case aside;
// errors name the object.
struct TFieldEdit {
  std::string Type = "Text";  // a type name as the JSON form takes it
  std::optional<int32_t> Size;
  bool Required = false, AutoIncrement = false;
  std::string DefaultValue, Description;
};
// fields: "NAME", "NAME:TYPE" or "NAME:TYPE:SIZE"; none: an AutoNumber
// field ID as the primary key, as Access adds to a table without a key.
void AddTable(const std::string& form, const std::string& table, const std::string& description,
              const std::vector<std::string>& fields, const TOptions& options);
void DropTable(const std::string& form, const std::string& table, const TOptions& options);
void AddField(const std::string& form, const std::string& table, const std::string& field, const TFieldEdit& edit,
              const TOptions& options);
void DropField(const std::string& form, const std::string& table, const std::string& field, const TOptions& options);
struct TIndexEdit {
  bool Primary = false, Unique = false, Required = false;
};
void AddIndex(const std::string& form, const std::string& table, const std::string& index,
              const std::vector<std::string>& fields, const TIndexEdit& edit, const TOptions& options);
void DropIndex(const std::string& form, const std::string& table, const std::string& index, const TOptions& options);
struct TRelationEdit {
  bool UpdateCascade = false, DeleteCascade = false, NotEnforced = false;
};
// pairs: "FIELD=FOREIGNFIELD", or "FIELD" when both are named alike.
void AddRelation(const std::string& form, const std::string& relation, const std::string& table,
                 const std::string& foreignTable, const std::vector<std::string>& pairs, const TRelationEdit& edit,
                 const TOptions& options);
void DropRelation(const std::string& form, const std::string& relation, const TOptions& options);

void Convert(const std::string& form, const std::string& out, std::optional<vcl::TFormFormat> format,
             const TOptions& options);

}  // namespace cli
