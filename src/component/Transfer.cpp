#include "component/Transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "MDao/StatementLog.h"
#include "component/ConvertedFile.h"
#include "component/RebuildPlan.h"
#include "engine/Backends.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileChecks.h"

namespace {

std::string Lower(const std::string& s) { return vcl::LowerCase(s); }

std::string Plural(int64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The field type of an Access column type (the kinds the reader carries).
int32_t DaoType(int32_t jet) {
  switch (jet) {
    case 16:
      return dao::dbDecimal;
    case 19:
      return dao::dbBigInt;
    default:  // 1 Yes/No ... 15 GUID: the same codes
      return jet;
  }
}

// A source column's type by name; its size is not known here.
std::string SourceTypeName(int32_t type) {
  std::string name = TypeName(type, 0);
  if (name.size() > 3 && name.compare(name.size() - 3, 3, "(0)") == 0) name.resize(name.size() - 3);
  return name;
}

// A source table: its name, its columns as the file stores them and its
// row count.
struct SourceTable {
  std::string name;
  std::vector<dao::SourceColumn> columns;
  int64_t rows = 0;
};

// How one described table is filled: from which source table, which of its
// columns go into which field.
struct TablePairing {
  const TTableDesc* table = nullptr;
  const SourceTable* source = nullptr;  // none: the table stays empty
  std::vector<size_t> from;             // source column positions
  std::vector<std::string> into;        // field names, in the same order
};

struct RowPlan {
  std::vector<SourceTable> sources;
  std::vector<TablePairing> pairings;
  std::vector<std::string> lines, losses;
};

// The source opened read-only through the engine (an Access file opens with
// the read-only Access engine).
dao::Ref<dao::Database> OpenSource(const std::string& source) {
  OpenEngine();
  return DBEngine->Workspaces(0)->OpenDatabase(source, false, true);
}

std::vector<SourceTable> ReadSourceTables(dao::Database& source) {
  std::vector<SourceTable> out;
  std::unique_ptr<dao::RowReader> reader = source.ReadRows({}, false);
  SourceTable t;
  while (reader->NextTable(t.name, t.columns, t.rows)) out.push_back(t);
  return out;
}

// Pairs the description with the source's tables and says what goes where.
RowPlan PairTables(const TDatabaseDesc& desc, std::vector<SourceTable> sources) {
  RowPlan plan;
  plan.sources = std::move(sources);
  std::map<std::string, const SourceTable*> byName;
  for (const SourceTable& s : plan.sources) byName.emplace(Lower(s.name), &s);
  std::map<std::string, bool> described;
  for (const TTableDesc* table : desc.Tables.Items) {
    TablePairing p;
    p.table = table;
    described[Lower(table->Name)] = true;
    auto it = byName.find(Lower(table->Name));
    if (it == byName.end()) {
      plan.lines.push_back("Table '" + table->Name + "': the source has no table of that name; it stays empty.");
      plan.pairings.push_back(p);
      continue;
    }
    p.source = it->second;
    const SourceTable& s = *p.source;
    const size_t heading = plan.lines.size();
    plan.lines.push_back("Table '" + table->Name + "': " + Plural(s.rows, "row") + " from '" + s.name + "'.");
    std::map<std::string, size_t> columnOf;
    for (size_t i = 0; i < s.columns.size(); ++i) columnOf.emplace(Lower(s.columns[i].name), i);
    std::map<std::string, bool> taken;
    for (const TFieldDesc* field : table->Fields.Items) {
      auto c = columnOf.find(Lower(field->Name));
      if (c == columnOf.end()) {
        plan.lines.push_back("  Field '" + table->Name + "." + field->Name +
                             "': the source has no column of that name; it takes its default.");
        continue;
      }
      const dao::SourceColumn& col = s.columns[c->second];
      if (!col.carried) continue;  // named below
      taken[c->first] = true;
      const int32_t from = DaoType(col.type);
      if (from != field->FieldType) {
        // A type change is named as the rebuild names it; text becoming a
        // number is a value rewritten ('0171' becomes 171).
        const bool rewritten = (from == dao::dbText || from == dao::dbMemo) && NumericStorage(field->FieldType);
        std::string line = "  Field '" + table->Name + "." + field->Name + "': " + SourceTypeName(from) +
                           " in the source, " + TypeName(field->FieldType, field->Size) + " here" +
                           (rewritten ? ": text that reads as a number is stored as the number." : ".");
        plan.lines.push_back(line);
        if (rewritten && s.rows > 0) plan.losses.push_back(line);
      }
      p.from.push_back(c->second);
      p.into.push_back(field->Name);
    }
    if (p.from.empty() && s.rows > 0) {
      // Rows without one value in common would arrive as rows of defaults.
      std::string line = "Table '" + table->Name + "': no field in common with '" + s.name + "'; its " +
                         Plural(s.rows, "row") + " are not carried and the table stays empty.";
      plan.lines[heading] = line;
      plan.losses.push_back(line);
      p.source = nullptr;
    }
    for (const dao::SourceColumn& col : s.columns) {
      if (!col.carried) {
        std::string line =
            "  Column '" + s.name + "." + col.name + "' (" + col.kind + ") is not carried: its values are not read.";
        plan.lines.push_back(line);
        if (s.rows > 0) plan.losses.push_back(line);
      } else if (!taken.count(Lower(col.name))) {
        std::string line =
            "  Column '" + s.name + "." + col.name + "' is not carried: the description has no field of that name.";
        plan.lines.push_back(line);
        if (s.rows > 0) plan.losses.push_back(line);
      }
    }
    plan.pairings.push_back(std::move(p));
  }
  for (const SourceTable& s : plan.sources) {
    if (described.count(Lower(s.name))) continue;
    std::string line = "Table '" + s.name + "' of the source (" + Plural(s.rows, "row") +
                       ") is not carried: the description has no table of that name.";
    plan.lines.push_back(line);
    if (s.rows > 0) plan.losses.push_back(line);
  }
  return plan;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The lines in one sentence, for an error message.
std::string Listed(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    const size_t from = l.find_first_not_of(' ');
    out += (out.empty() ? "" : " ") + l.substr(from == std::string::npos ? 0 : from);
  }
  return out;
}

// The temporary file and whatever the engine may leave beside it.
struct TargetFiles {
  vcl::TTempFile file;
  std::deque<vcl::TTempFile> beside;
  explicit TargetFiles(const std::string& target) {
    const std::vector<std::string> suffixes = engine::SideFiles(target);
    vcl::MakeTempBeside(target, "transfer", file);
    ::unlink(file.Path().c_str());  // the engine makes the file itself
    for (const std::string& suffix : suffixes) beside.emplace_back(file.Path() + suffix);
  }
};

// Whether two values are the same: numbers by their value, text and bytes
// by their bytes.
bool SameValue(const dao::Cell& a, const dao::Cell& b) {
  auto number = [](const dao::Cell& c) { return c.kind == dao::Cell::Integer || c.kind == dao::Cell::Real; };
  auto value = [](const dao::Cell& c) {
    return c.kind == dao::Cell::Integer ? static_cast<double>(c.integer) : c.real;
  };
  if (number(a) && number(b)) return value(a) == value(b);
  return a.kind == b.kind && (a.kind == dao::Cell::Null || a.bytes == b.bytes);
}

// A value as a message shows it.
std::string CellText(const dao::Cell& c) {
  switch (c.kind) {
    case dao::Cell::Null:
      return "Null";
    case dao::Cell::Integer:
      return std::to_string(c.integer);
    case dao::Cell::Real:
      return vcl::Format("%.17g", c.real);
    case dao::Cell::Text:
      return "'" + (c.bytes.size() > 40 ? c.bytes.substr(0, 40) + "..." : c.bytes) + "'";
    case dao::Cell::Blob:
      return std::to_string(c.bytes.size()) + " bytes";
  }
  return "";
}

// True when the date and time `text` ("...HH:MM:SS.fff...") holds a
// fraction of a second with a non-zero digit past the first `digits`.
bool FinerThanSecondDigits(const std::string& text, int digits) {
  auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  for (size_t i = 6; i < text.size(); ++i) {
    if (text[i] != '.' || text[i - 3] != ':' || text[i - 6] != ':' || !digit(i - 1) || !digit(i - 2)) continue;
    for (size_t k = i + 1, n = 0; digit(k); ++k, ++n)
      if (static_cast<int>(n) >= digits && text[k] != '0') return true;
    return false;
  }
  return false;
}

// With `refuseLoss`, values the target would round (a fraction of a
// second finer than its column keeps) stop the load before it ends:
// nothing is written.
void LoadRows(TSchemora& schemora, const RowPlan& plan, dao::Database& source, dao::RowWriter& writer,
              bool refuseLoss) {
  std::vector<std::string> names;
  std::map<std::string, const TablePairing*> pairingOf;
  for (const TablePairing& p : plan.pairings)
    if (p.source && pairingOf.emplace(p.source->name, &p).second) names.push_back(p.source->name);
  dao::RowWriter* load = &writer;
  // The columns each target table takes values for, asked before any rows
  // go in (a writer may be in the middle of a table's rows later).
  std::map<std::string, std::set<std::string>> writableOf;
  for (const TablePairing& p : plan.pairings)
    if (p.source)
      for (const std::string& c : writer.Columns(p.table->Name)) writableOf[Lower(p.table->Name)].insert(Lower(c));
  if (!names.empty()) {
    std::unique_ptr<dao::RowReader> reader = source.ReadRows(names, true);
    std::string name;
    std::vector<dao::SourceColumn> columns;
    int64_t declared = 0;
    std::vector<dao::Cell> cells;
    while (reader->NextTable(name, columns, declared)) {
      auto it = pairingOf.find(name);
      if (it == pairingOf.end())
        throw vcl::Exception("Cannot read '" + source.Name() + "': table '" + name + "' was not asked for.");
      const TablePairing& p = *it->second;
      if (columns.size() != p.source->columns.size())
        throw vcl::Exception("'" + source.Name() + "': table '" + name + "' changed while it was read.");
      // A field the target computes (a calculated field made a generated
      // column) takes no value: the source's are counted and named.
      const std::set<std::string>& writable = writableOf[Lower(p.table->Name)];
      std::vector<std::string> into;
      std::vector<size_t> from, computed;
      for (size_t j = 0; j < p.into.size(); ++j)
        if (writable.count(Lower(p.into[j]))) {
          into.push_back(p.into[j]);
          from.push_back(p.from[j]);
        } else {
          computed.push_back(j);
        }
      std::vector<int64_t> notCopied(computed.size(), 0), differ(computed.size(), 0);
      std::vector<std::string> computedNames, firstDiffer(computed.size());
      for (size_t j : computed) computedNames.push_back(p.into[j]);
      std::vector<dao::Cell> back;
      load->StartTable(p.table->Name, into);
      // Date texts finer than the column keeps are rounded by the target:
      // counted per column, and named (or refused) below.
      std::vector<int> secondDigits(into.size());
      std::vector<int64_t> rounded(into.size(), 0);
      bool rounds = false;
      for (size_t j = 0; j < into.size(); ++j) rounds = (secondDigits[j] = load->SecondDigits(j)) >= 0 || rounds;
      std::vector<dao::Cell> row(into.size());
      int64_t rows = 0;
      // A script of the transfer names the rows instead of repeating them:
      // they come from the source, not from the statements.
      dao::TStatementLog* log = dao::TStatementLog::Current();
      {
        dao::TStatementLogPause pause;
        while (reader->NextRow(cells)) {
          for (size_t k = 0; k < computed.size(); ++k)
            if (cells[p.from[computed[k]]].kind != dao::Cell::Null) ++notCopied[k];
          for (size_t j = 0; j < from.size(); ++j) row[j] = std::move(cells[from[j]]);
          if (rounds)
            for (size_t j = 0; j < row.size(); ++j)
              if (secondDigits[j] >= 0 && row[j].kind == dao::Cell::Text &&
                  FinerThanSecondDigits(row[j].bytes, secondDigits[j]))
                ++rounded[j];
          load->Insert(row);
          // What the database computed, beside the value the source held.
          if (!computed.empty() && load->ReadBack(computedNames, back))
            for (size_t k = 0; k < computed.size(); ++k) {
              const dao::Cell& had = cells[p.from[computed[k]]];
              if (had.kind == dao::Cell::Null || SameValue(had, back[k])) continue;
              if (differ[k]++ == 0)
                firstDiffer[k] = "row " + std::to_string(rows + 1) + ": the source holds " + CellText(had) +
                                 ", the database computes " + CellText(back[k]);
            }
          if (++rows % 100000 == 0 && schemora.OnProgress) schemora.OnProgress({"CopyRows", p.table->Name, rows});
        }
      }
      if (log)
        log->Add(Plural(rows, "row") + " of the source's table '" + name + "' into table '" + p.table->Name + "'",
                 true);
      std::vector<std::string> roundings;
      for (size_t j = 0; j < into.size(); ++j)
        if (rounded[j])
          roundings.push_back("Field '" + p.table->Name + "." + into[j] + "': " + Plural(rounded[j], "date value") +
                              " with a finer fraction of a second than its " + "column keeps (" +
                              (secondDigits[j] == 0 ? std::string("whole seconds")
                                                    : Plural(secondDigits[j], "digit") + " of a second") +
                              "), rounded to it.");
      if (refuseLoss && !roundings.empty())
        throw vcl::Exception("The transfer would round values, and --refuse-loss was given; nothing was written. " +
                             Listed(roundings));
      for (const std::string& line : roundings) vcl::ShowNote(line);
      if (schemora.OnProgress) schemora.OnProgress({"CopyRows", p.table->Name, rows});
      for (size_t k = 0; k < computed.size(); ++k)
        vcl::ShowNote("Field '" + p.table->Name + "." + p.into[computed[k]] +
                      "' is computed by the database (a calculated field): " + "of the source's column '" + name + "." +
                      columns[p.from[computed[k]]].name + "', " +
                      (notCopied[k]
                           ? Plural(notCopied[k], "value") + " not copied" +
                                 (differ[k] ? ", " + std::to_string(differ[k]) +
                                                  " of them other than the database computes (" + firstDiffer[k] + ")"
                                            : std::string())
                           : std::string("which holds no value, nothing copied")) +
                      "; its values are the ones the database computes from its expression.");
      const auto& notes = reader->Notes();
      for (size_t i = 0; i < notes.size() && i < columns.size(); ++i) {
        const std::string where = "Column '" + name + "." + columns[i].name + "': ";
        if (notes[i].datesOutOfRange)
          vcl::ShowNote(where + Plural(notes[i].datesOutOfRange, "value") +
                        " outside the years 100 to 9999 kept as the stored day number.");
        if (notes[i].numbersRounded)
          vcl::ShowNote(where + Plural(notes[i].numbersRounded, "value") +
                        " with more digits than the database's numbers hold, kept rounded.");
        if (notes[i].notANumber)
          vcl::ShowNote(where + Plural(notes[i].notANumber, "value") +
                        " NaN (not a number), which a SQLite file cannot hold, carried as Null.");
        if (notes[i].finerDates)
          vcl::ShowNote(where + Plural(notes[i].finerDates, "Date/Time Extended value") +
                        " with a fraction of a second or before the year 100, read whole as text: a SQLite file "
                        "keeps them as they are; PostgreSQL's timestamp(0) rounds them to the second (the last "
                        "moment of 9999 becomes the year 10000); an Access 2000 file keeps fractions to about a "
                        "microsecond and refuses years before 100.");
        if (notes[i].negativeZeros)
          vcl::ShowNote(where + Plural(notes[i].negativeZeros, "value") + " -0, which a SQLite file keeps as 0.");
      }
    }
  }
  load->Finish();
}

void PutInPlace(const std::string& temp, const std::string& target, bool overwrite) {
  {
    // The new database takes the place of the old one: same owner, same
    // permissions.
    vcl::TFileDescriptor fd(::open(temp.c_str(), O_RDWR | O_CLOEXEC));
    struct stat replaced {};
    if (fd && overwrite && ::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
      vcl::CopyOwnerAndMode(fd.Get(), replaced);
    if (!fd || ::fsync(fd.Get()) != 0 || fd.Close() != 0)
      throw vcl::EInOutError("Cannot transfer into \"" + target + "\": the new database cannot be flushed to disk: " +
                             std::strerror(errno) + ". Nothing was changed.");
  }
  const bool placed = overwrite ? ::rename(temp.c_str(), target.c_str()) == 0 : vcl::RenameNoReplace(temp, target);
  if (!placed)
    throw vcl::EInOutError("Cannot transfer into \"" + target + "\": " +
                           (errno == EEXIST ? std::string("the file exists") : std::string(std::strerror(errno))) +
                           ". Nothing was changed.");
  vcl::SyncFolder(target);
}

}  // namespace

bool IsSqliteSource(const std::string& fileName) { return engine::IsDatabaseFileOf(fileName, "SQLite"); }

TTransferPlan PlanTransfer(TSchemora& schemora, const std::string& source, const std::string& target) {
  if (!dao::IsConnectionUri(source)) vcl::CheckInputFile(source, "database");
  TTransferPlan plan;
  if (!IsSqliteSource(source) || dao::IsConnectionUri(target)) {
    dao::Ref<dao::Database> db = OpenSource(source);
    RowPlan a = PairTables(*schemora.DatabaseDesc, ReadSourceTables(*db));
    plan.Text = Joined(a.lines);
    plan.Losses = a.losses;
    return plan;
  }
  // A SQLite source: the rebuild of its copy, as read from the source.
  TRebuildPlan rebuild = AnalyseRebuild(schemora, source);
  plan.Text = rebuild.Text;
  if (!plan.Text.empty() && plan.Text.back() != '\n') plan.Text += '\n';
  plan.Losses = rebuild.Losses;
  plan.WouldFail = rebuild.WouldFail;
  return plan;
}

namespace {

// The pairing of a source read row by row with the description; refused
// (before anything is written) when values would be left behind and the
// options say so, else each value left behind named.
RowPlan PlanRows(TSchemora& schemora, dao::Database& db, const TTransferOptions& options) {
  RowPlan plan = PairTables(*schemora.DatabaseDesc, ReadSourceTables(db));
  if (options.RefuseLoss && !plan.losses.empty())
    throw vcl::Exception((options.LossRefusal.empty()
                              ? std::string("The transfer would leave values behind, and --refuse-loss was given; "
                                            "nothing was written.")
                              : options.LossRefusal) +
                         " " + Listed(plan.losses));
  for (const std::string& line : plan.losses) vcl::ShowNote(line.substr(line.find_first_not_of(' ')));
  return plan;
}

// Into a server: the description made and the rows streamed in, in one
// transaction.
void TransferToServer(TSchemora& schemora, const std::string& source, const std::string& target,
                      const TTransferOptions& options) {
  CheckCreatable(schemora);
  dao::Ref<dao::Database> db = OpenSource(source);
  RowPlan plan = PlanRows(schemora, *db, options);
  BuildServerDatabase(
      schemora, *DBEngine->Workspaces(0), target, options.Overwrite, false,
      [&] {
        std::unique_ptr<dao::RowWriter> writer = Database->WriteRows();
        LoadRows(schemora, plan, *db, *writer, options.RefuseLoss);
      },
      options.Trial);
}

}  // namespace

void TransferDatabase(TSchemora& schemora, const std::string& source, const std::string& target,
                      const TTransferOptions& options) {
  if (!dao::IsConnectionUri(source)) vcl::CheckInputFile(source, "database");
  if (dao::IsConnectionUri(target)) {
    TransferToServer(schemora, source, target, options);
    return;
  }
  const std::string path = vcl::CheckOutputPath(target, {source});
  struct stat st {};
  if (!options.Overwrite && ::lstat(path.c_str(), &st) == 0)
    throw vcl::EInOutError("Cannot transfer into \"" + target + "\": the file exists. Nothing was changed.");
  // A file its engine writes whole (a new .mdb: an Access file): the rows
  // go into a scratch database built as for a target of the scratch's
  // engine, which is then written as the target.
  if (std::shared_ptr<const engine::Backend> converting = engine::ConvertingBackendFor(path)) {
    engine::ConvertOptions write;
    write.replace = options.Overwrite && ::lstat(path.c_str(), &st) == 0;
    write.refuseLoss = options.RefuseLoss;
    write.trial = options.Trial;
    write.queriesFrom = source;
    BuildConvertedFile(
        schemora, *converting, path,
        [&](const std::string& scratch) {
          TTransferOptions into = options;
          into.Overwrite = false;
          into.Trial = false;
          TransferDatabase(schemora, source, scratch, into);
        },
        write);
    return;
  }

  if (!IsSqliteSource(source)) {
    CheckCreatable(schemora);
    // A database the engine reads rows from (an Access file): the target
    // is created from the description and the rows streamed into it.
    dao::Ref<dao::Database> db = OpenSource(source);
    RowPlan plan = PlanRows(schemora, *db, options);
    TargetFiles files(path);
    OpenEngine();
    // The description's objects in SQLite's words are made with the
    // tables; their triggers once the rows are in, so they do not fire on
    // the rows carried.
    std::vector<const TNativeObject*> triggers;
    BuildDatabaseFile(schemora, *DBEngine->Workspaces(0), files.file.Path(), false, true, path, &triggers);
    LoadRows(schemora, plan, *db, *DBEngine->LoadRows(files.file.Path()), options.RefuseLoss);
    MakeDeferredNative(*DBEngine->Workspaces(0), files.file.Path(), triggers);
    if (options.Trial) return;
    PutInPlace(files.file.Path(), path, options.Overwrite);
    files.file.Keep();
    return;
  }

  // The rebuild of the copy keeps and refuses what a rebuild does; what it
  // would lose is named (or refused) before anything is written.
  // Read from the source as it stands (opened read-only): the rebuild of
  // the copy then meets whatever else stops it.
  TRebuildPlan rebuild = AnalyseRebuild(schemora, source, true);
  if (options.RefuseLoss && !rebuild.Losses.empty())
    throw vcl::Exception((options.LossRefusal.empty()
                              ? std::string("The transfer would leave values behind, and --refuse-loss was given; "
                                            "nothing was written:")
                              : options.LossRefusal) +
                         " " + Listed(rebuild.Losses) + ".");
  for (const std::string& loss : rebuild.Losses) vcl::ShowNote("Not carried: " + loss + ".");
  TargetFiles files(path);
  OpenEngine();
  {
    // The copy is the source's file itself, not statements a script holds.
    dao::TStatementLogPause pause;
    DBEngine->CompactDatabase(source, files.file.Path());
  }
  if (dao::TStatementLog* log = dao::TStatementLog::Current())
    log->Add("The target begins as a copy of the source's database file (VACUUM INTO); then:", true);
  const TRebuildOptions saved = schemora.RebuildOptions;
  schemora.RebuildOptions.RefuseLoss = false;  // decided above, on the source
  try {
    schemora.RebuildDatabase(files.file.Path());
  } catch (...) {
    schemora.RebuildOptions = saved;
    throw;
  }
  schemora.RebuildOptions = saved;
  if (options.Trial) return;
  PutInPlace(files.file.Path(), path, options.Overwrite);
  files.file.Keep();
}

TTransferPlan PlanTransfer(TSchemora& schemora, const std::string& source, const std::string& target,
                           const TTransferOptions& options, bool withSql) {
  TTransferPlan plan = PlanTransfer(schemora, source, target);
  // The text of a SQLite source's plan ends in the rebuild's prediction:
  // the trial gives the verdict instead.
  const size_t predicted = plan.Text.rfind("\nThe rebuild would ");
  if (predicted != std::string::npos) plan.Text.erase(predicted + 1);
  std::vector<std::string> notes;
  TTransferOptions trial = options;
  trial.Trial = true;
  std::string script;
  const std::string reason = RunAsTrial(
      schemora, notes, [&] { TransferDatabase(schemora, source, target, trial); }, withSql ? &script : nullptr);
  plan.Text += TrialVerdict("transfer", notes, reason);
  plan.WouldFail = !reason.empty();
  if (reason.empty()) plan.Sql = std::move(script);
  return plan;
}
