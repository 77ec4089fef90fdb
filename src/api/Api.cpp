// The application interface (include/schemora/schemora.h): each call does
// what the matching `schemora` command does, without the command line's
// dialogs, messages and default file extensions.
#include <mutex>
#include <utility>

#include "MDao/MDao.h"
#include "component/ConvertedFile.h"
#include "component/RebuildPlan.h"
#include "component/Schemora.h"
#include "component/Transfer.h"
#include "editor/Diagram.h"
#include "editor/HtmlReport.h"
#include "editor/Import.h"
#include "editor/QueryCopy.h"
#include "editor/Report.h"
#include "engine/Backends.h"
#include "platform/ole/OleErrors.h"
#include "platform/vcl/Designer.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FormFiles.h"
#include "schemora/schemora.h"

// The public header's own copies of the engine's value kinds and error
// kinds, so that it needs none of the library's headers: each the same
// numbers as the library's.
static_assert(static_cast<int>(schemora::Value::Null) == dao::Cell::Null &&
              static_cast<int>(schemora::Value::Integer) == dao::Cell::Integer &&
              static_cast<int>(schemora::Value::Real) == dao::Cell::Real &&
              static_cast<int>(schemora::Value::Text) == dao::Cell::Text &&
              static_cast<int>(schemora::Value::Blob) == dao::Cell::Blob);
// KindOf turns the library's kind into the public one by a plain cast, so a renumbering on either
// side has to stop the build here. A kind added to both enumerations needs its own line in this
// list.
static_assert(static_cast<int>(schemora::ErrorKind::Other) == static_cast<int>(ole::ErrorKind::Other) &&
              static_cast<int>(schemora::ErrorKind::ConstraintViolation) ==
                  static_cast<int>(ole::ErrorKind::ConstraintViolation) &&
              static_cast<int>(schemora::ErrorKind::MissingObject) == static_cast<int>(ole::ErrorKind::MissingObject) &&
              static_cast<int>(schemora::ErrorKind::AlreadyExists) == static_cast<int>(ole::ErrorKind::AlreadyExists) &&
              static_cast<int>(schemora::ErrorKind::Busy) == static_cast<int>(ole::ErrorKind::Busy) &&
              static_cast<int>(schemora::ErrorKind::IO) == static_cast<int>(ole::ErrorKind::IO) &&
              static_cast<int>(schemora::ErrorKind::Permission) == static_cast<int>(ole::ErrorKind::Permission) &&
              static_cast<int>(schemora::ErrorKind::Syntax) == static_cast<int>(ole::ErrorKind::Syntax));

namespace schemora {

namespace {

// Makes TSchemora by its class name whoever registered what, and gives each
// schema component the form's code page before its properties are read.
vcl::TFormReadOptions ReadOptions(int codePage) {
  vcl::TFormReadOptions ro;
  ro.CodePage = codePage;
  ro.CreateComponent = [](const std::string& className, vcl::TComponent* owner) -> std::unique_ptr<vcl::TComponent> {
    // The registry is asked first. An entry without a Create function falls through to the next
    // line, and a class known to neither gives null.
    if (const vcl::TComponentClass* cls = vcl::FindComponentClass(className); cls && cls->Create)
      return cls->Create(owner);
    if (className == "TSchemora") return std::make_unique<TSchemora>(owner);
    return nullptr;
  };
  // The code page is captured by value, because the handler is called after this function has
  // returned.
  ro.OnCreate = [codePage](vcl::TComponent& c) {
    if (auto* s = dynamic_cast<TSchemora*>(&c)) s->CodePage = codePage;
  };
  return ro;
}

// Walks the tree depth first, a component before those it owns. If the root holds A and B, and B
// holds C, three schema components come out as A, B, C, which is also the order the error messages
// list them in.
void Collect(vcl::TComponent& c, std::vector<TSchemora*>& out) {
  if (auto* s = dynamic_cast<TSchemora*>(&c)) out.push_back(s);
  for (int i = 0; i < c.ComponentCount(); ++i) Collect(*c.Components(i), out);
}

// One named component and one without a name give "Schemora1, (unnamed)". An empty list gives an
// empty string.
std::string NameList(const std::vector<TSchemora*>& list) {
  std::string out;
  for (const TSchemora* s : list) {
    if (!out.empty()) out += ", ";
    out += s->Name().empty() ? "(unnamed)" : s->Name();
  }
  return out;
}

// Restores the component's progress handler when the operation ends.
class TProgressScope {
 public:
  // The exchange saves the old handler and installs the new one in one step. An empty handler is
  // installed as well, so the component's own handler stays silent for the length of the
  // operation.
  TProgressScope(TSchemora& schemora, TProgressHandler handler)
      : schemora_(schemora), old_(std::exchange(schemora.OnProgress, std::move(handler))) {}
  ~TProgressScope() { schemora_.OnProgress = std::move(old_); }
  // A copy would put the old handler back a second time, after the first restore had already moved
  // it away.
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  TSchemora& schemora_;
  TProgressHandler old_;
};

}  // namespace

// The file is read before FromBytes is entered, so a read error keeps its own type and text. Later
// errors get the file name in front, as the origin.
Form Form::Load(const std::string& fileName, const LoadOptions& options) {
  return FromBytes(vcl::ReadFileBytes(fileName), options, fileName);
}

// Parsing and the search for the component share one try block, so either failure reads "origin:
// message". The rethrow makes a new vcl::Exception, so KindOf reports Other for it whatever the
// first error was.
Form Form::FromBytes(std::string_view bytes, const LoadOptions& options, const std::string& origin) {
  Form form;
  try {
    *form.document_ = vcl::LoadFormBytes(bytes, ReadOptions(options.CodePage));
    // Points into the component tree the document owns. Moving the Form hands over the document's
    // pointer and leaves the document where it is, so this address stays good.
    form.schemora_ = &FindSchemaComponent(*form.document_->Root, options.Component);
  } catch (const std::exception& e) {
    throw vcl::Exception(origin + ": " + e.what());
  }
  return form;
}

// Builds in memory the same small form the command line's New writes: a data module holding one
// schema component, which then reads its description from the given text.
Form Form::FromDescription(std::string_view description, int codePage) {
  Form form;
  form.document_->CodePage = codePage;
  form.document_->Root = std::make_unique<vcl::TUnknownComponent>(nullptr, "TDataModule1");
  form.document_->Root->SetName("DataModule1");
  auto schemora = std::make_unique<TSchemora>(form.document_->Root.get());
  schemora->SetName("Schemora1");
  // Set before LoadFromStream, so that the code page is in place when the description is read.
  schemora->CodePage = codePage;
  vcl::TMemoryStream stream{std::string(description)};
  schemora->LoadFromStream(stream);
  // The address is taken before the move below, which leaves the local pointer null. Until that
  // move the local pointer owns the component, so a description that fails to load frees
  // everything made so far.
  form.schemora_ = schemora.get();
  form.document_->Root->InsertComponent(std::move(schemora));
  return form;
}

// The document exists from the start, because FromBytes and FromDescription write through the
// pointer without testing it.
Form::Form() : document_(std::make_unique<vcl::TFormDocument>()) {}
// The Form moved from no longer holds a document, so Document, Save and Bytes must not be called
// on it.
Form::Form(Form&& other) noexcept = default;
Form& Form::operator=(Form&& other) noexcept = default;
Form::~Form() = default;

vcl::TFormDocument& Form::Document() { return *document_; }

namespace {

// No format stays no format, which leaves the choice to the form writer.
std::optional<vcl::TFormFormat> FormatOf(std::optional<FormFormat> format) {
  if (!format) return std::nullopt;
  return *format == FormFormat::Text ? vcl::TFormFormat::Text : vcl::TFormFormat::Binary;
}

}  // namespace

void Form::Save(const std::string& fileName, std::optional<FormFormat> format) const {
  vcl::SaveFormFile(*document_, fileName, FormatOf(format));
}

std::string Form::Bytes(std::optional<FormFormat> format) const {
  return vcl::SaveFormBytes(*document_, FormatOf(format));
}

// The pointers are borrowed from the tree under root and last no longer than their components do.
std::vector<TSchemora*> SchemaComponents(vcl::TComponent& root) {
  std::vector<TSchemora*> all;
  Collect(root, all);
  return all;
}

// An empty name is accepted when the form holds exactly one schema component. A given name is
// compared with letter case, and two components of that name are an error rather than a silent
// choice of the first.
TSchemora& FindSchemaComponent(vcl::TComponent& root, const std::string& name) {
  std::vector<TSchemora*> all = SchemaComponents(root);
  const std::string held = all.empty() ? "the form holds none" : "schema components: " + NameList(all);
  if (name.empty()) {
    if (all.size() == 1) return *all.front();
    if (all.empty()) throw vcl::Exception("the form holds no TSchemora component");
    throw vcl::Exception("the form holds several TSchemora components (" + NameList(all) + "); name the one to use");
  }
  TSchemora* found = nullptr;
  for (TSchemora* s : all) {
    if (s->Name() != name) continue;
    if (found) throw vcl::Exception("the form holds several TSchemora components named " + name);
    found = s;
  }
  if (!found) throw vcl::Exception("no TSchemora component named " + name + " (" + held + ")");
  return *found;
}

std::string Description(TSchemora& schemora) {
  vcl::TMemoryStream stream;
  schemora.SaveToStream(stream);
  // The stream is local, so its buffer is moved out instead of copied.
  return std::move(stream.Data());
}

void Create(TSchemora& schemora, const std::string& database, bool replace) {
  schemora.CreateDatabase(database, replace);
}

namespace {
// An Access file is rebuilt, compacted, repaired and scripted by the
// component, which reads its description through the import.
void SetUpDescriptionReader() {
  // Rebuild, Compact, Repair and RunScript call this first, so a caller needs no start-up step.
  // The flag lets several threads arrive together while the reader is installed once.
  static std::once_flag once;
  std::call_once(once, [] { SetDescriptionReader(ImportMetadata); });
}
}  // namespace

// Returns the plan's text for a dry run and an empty string after a real rebuild.
std::string Rebuild(TSchemora& schemora, const std::string& database, const RebuildOptions& options) {
  SetUpDescriptionReader();
  // The component's own options come back afterwards, as its handler does.
  struct OptionsScope {
    TSchemora& Schemora;
    TRebuildOptions Saved;
    // Runs on the early return and on exceptions too, so a failed rebuild does not leave the
    // caller's component with these options.
    ~OptionsScope() { Schemora.RebuildOptions = Saved; }
  } scope{schemora, schemora.RebuildOptions};
  // Two settings are overwritten; the rest of the component's rebuild options stay in force as the
  // caller set them.
  schemora.RebuildOptions.DropDependents = options.DropDependents;
  schemora.RebuildOptions.RefuseLoss = options.RefuseLoss;
  if (options.DryRun && RewrittenBackendFor(database))
    throw vcl::Exception("Cannot plan the rebuild of \"" + database +
                         "\" here: the dry run of a file written anew is the command line's (rebuild --dry-run). "
                         "Nothing was changed.");
  // The leading :: is needed: inside this namespace RebuildPlan names the public result type, not
  // the library's function.
  if (options.DryRun) return ::RebuildPlan(schemora, database);
  TProgressHandler handler;
  if (options.Progress)
    handler = [progress = options.Progress](const TProgressEvent& e) {
      // Rows is handed on as it comes. The command line's ProgressText treats a negative number as
      // no count, so a handler should be ready for one.
      progress(ProgressEvent{e.Step, e.Table, e.Rows});
    };
  TProgressScope progress(schemora, std::move(handler));
  schemora.RebuildDatabase(database);
  return {};
}

RebuildPlan PlanRebuild(TSchemora& schemora, const std::string& database, const RebuildOptions& options) {
  struct OptionsScope {
    TSchemora& Schemora;
    TRebuildOptions Saved;
    ~OptionsScope() { Schemora.RebuildOptions = Saved; }
  } scope{schemora, schemora.RebuildOptions};
  schemora.RebuildOptions.DropDependents = options.DropDependents;
  schemora.RebuildOptions.RefuseLoss = options.RefuseLoss;
  // The last argument asks for the SQL statements as well as the text; the command line passes its
  // --sql choice in the same place.
  TRebuildPlan plan = ::PlanRebuild(schemora, database, true);
  // Filled by position, so the public struct must keep its members in the order text, verdict,
  // SQL.
  return {plan.Text, plan.WouldFail, plan.Sql};
}

void Transfer(TSchemora& schemora, const std::string& source, const std::string& target,
              const TransferOptions& options) {
  TTransferOptions transfer;
  transfer.Overwrite = options.Replace;
  transfer.RefuseLoss = options.RefuseLoss;
  TransferDatabase(schemora, source, target, transfer);
}

NoteHandler SetNoteHandler(NoteHandler handler) { return vcl::SetShowNoteHandler(std::move(handler)); }

struct NoteCapture::Impl {
  vcl::TThreadMessageCapture Capture;
};

// The braces build the capture in place inside Impl. The raw pointer owns it until the destructor
// deletes it, which ends the capture.
NoteCapture::NoteCapture(NoteHandler handler) : impl_(new Impl{vcl::TThreadMessageCapture(std::move(handler))}) {}

NoteCapture::~NoteCapture() { delete impl_; }

void Compact(const std::string& database) {
  SetUpDescriptionReader();
  TSchemora schemora(nullptr);
  schemora.CompactDatabase(database);
}

void Repair(const std::string& database) {
  SetUpDescriptionReader();
  // Throws away a report left from an earlier repair, so that TakeRepairReport cannot hand it out
  // as this one's.
  engine::TakeRepairReport();
  TSchemora schemora(nullptr);
  schemora.RepairDatabase(database);
}

// Taking the report also clears it, so a second call gives an empty string, as does a call when
// there is none.
std::string TakeRepairReport() { return engine::TakeRepairReport().value_or(""); }

void RunScript(TSchemora& schemora, const std::string& database) {
  SetUpDescriptionReader();
  // A file kept up by rewriting takes this path and never reaches the engine's direct open below.
  if (auto backend = RewrittenBackendFor(database)) {
    ScriptConvertedFile(schemora, *backend, database);
    return;
  }
  OpenEngine();
  // ProcessScript takes no database argument; it is opened into the global Database before the
  // call.
  Database = DBEngine->Workspaces(0)->OpenDatabase(database);
  try {
    schemora.ProcessScript();
  } catch (...) {
    // Closes the database on the way out, then passes the script's own error on. The Close after a
    // successful run stands outside the try block, so its failure reaches the caller directly.
    dao::CloseAfterError(Database);
    throw;
  }
  Database->Close();
}

void Import(TSchemora& schemora, const std::string& database) { ImportMetadata(*schemora.DatabaseDesc, database); }

QueryRows RunQuery(const std::string& database, const std::string& name,
                   const std::map<std::string, std::string>& parameters) {
  // Names match without regard to case, so two keys may name one parameter.
  for (auto a = parameters.begin(); a != parameters.end(); ++a)
    for (auto b = std::next(a); b != parameters.end(); ++b)
      if (vcl::LowerCase(a->first) == vcl::LowerCase(b->first))
        throw vcl::Exception("The parameter '" + b->first + "' is given twice ('" + a->first + "' too).");
  // An Access file's queries run on a SQLite copy of it, removed after.
  if (QueriesRunOnCopy(database)) {
    QueryRows out;
    // Calls this function again with the copy's path. The copy is a SQLite file, so the inner call
    // goes on to the direct open below.
    RunOnSqliteCopy(database, [&](const std::string& copy) { out = RunQuery(copy, name, parameters); });
    return out;
  }
  OpenEngine();
  // The last argument opens the database for reading; the command line's Query passes false there
  // when it runs an action query.
  dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(database, false, true);
  struct Closer {
    dao::Ref<dao::Database>& Db;
    // The closer is declared before the reader, so the reader is destroyed first and the database
    // closes after it. An exception leaving a destructor would end the program, so a failing Close
    // is swallowed.
    ~Closer() {
      try {
        Db->Close();
      } catch (...) {
      }
    }
  } closer{db};
  std::unique_ptr<dao::RowReader> rows = db->RunQuery(name, parameters);
  QueryRows out;
  std::string table;
  std::vector<dao::SourceColumn> columns;
  int64_t count = 0;
  // Must come before the first NextRow: it moves to the result and fills in the columns. A query
  // that yields no rows therefore still returns its column names.
  rows->NextTable(table, columns, count);
  for (const dao::SourceColumn& c : columns) out.Columns.push_back(c.name);
  std::vector<dao::Cell> cells;
  while (rows->NextRow(cells)) {
    std::vector<Value>& row = out.Rows.emplace_back();
    row.reserve(cells.size());
    // The loop variable is not const so that text and blobs can be moved out; the next NextRow
    // fills the cells again. The cast of the kind relies on the equal numbers asserted at the top.
    for (dao::Cell& c : cells)
      row.push_back(Value{static_cast<Value::Kind>(c.kind), c.integer, c.real, std::move(c.bytes)});
  }
  return out;
}

ErrorKind KindOf(const std::exception& error) {
  // The pointer form of the cast gives null for another exception type instead of throwing, and
  // the function then falls back to Other.
  if (const auto* e = dynamic_cast<const ole::EOleException*>(&error)) return static_cast<ErrorKind>(e->Kind);
  return ErrorKind::Other;
}

std::string Report(const TSchemora& schemora) { return DescriptionReport(*schemora.DatabaseDesc); }

std::string MarkdownReport(const TSchemora& schemora) { return MarkdownDescriptionReport(*schemora.DatabaseDesc); }

std::string Diagram(const TSchemora& schemora, DiagramFormat format, const std::vector<std::string>& tables,
                    int neighbours) {
  TDiagramOptions options;
  options.Tables = tables;
  options.Neighbours = neighbours;
  // Tables and neighbours are settled here once, so both output formats draw the same selection.
  const TDiagramSelection selection = SelectDiagram(*schemora.DatabaseDesc, options);
  // Any format other than Dot is written as Mermaid.
  return format == DiagramFormat::Dot ? DiagramDot(selection) : DiagramMermaid(selection);
}

void WriteReport(const TSchemora& schemora, const std::string& fileName) {
  WriteDescriptionReport(*schemora.DatabaseDesc, fileName);
}

}  // namespace schemora
