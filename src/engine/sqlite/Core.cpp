#include "engine/sqlite/Core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "MDao/Names.h"
#include "MDao/StatementLog.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/TextFacts.h"

namespace sqlite_engine {

namespace {

// Files this process holds open through the engine, by device and inode.
// Opening such a file again by other means and closing that descriptor
// would drop the POSIX locks SQLite holds on it, so callers ask first.
std::mutex openFilesMutex;
std::map<std::pair<dev_t, ino_t>, int>& OpenFiles() {
  static std::map<std::pair<dev_t, ino_t>, int> files;
  return files;
}

std::optional<std::pair<dev_t, ino_t>> FileId(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

bool IsOpenInProcess(const std::string& fileName) {
  auto id = FileId(fileName);
  std::lock_guard<std::mutex> lock(openFilesMutex);
  return id && OpenFiles().count(*id) > 0;
}

void DbCore::RegisterOpen() {
  auto id = FileId(fileName_);
  if (!id) return;
  std::lock_guard<std::mutex> lock(openFilesMutex);
  ++OpenFiles()[*id];
  fileId_ = *id;
  registered_ = true;
}

void DbCore::UnregisterOpen() {
  if (!registered_) return;
  std::lock_guard<std::mutex> lock(openFilesMutex);
  auto it = OpenFiles().find(fileId_);
  if (it != OpenFiles().end() && --it->second == 0) OpenFiles().erase(it);
  registered_ = false;
}

bool IsSystemTableName(const std::string& name) { return dao::IsSystemTableName(name); }

namespace {

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

std::string FormatVersion(int32_t options) {
  if (options & dao::dbVersion40) return "4.0";
  if (options & dao::dbVersion30) return "3.0";
  if (options & dao::dbVersion20) return "2.0";
  if (options & dao::dbVersion11) return "1.1";
  if (options & dao::dbVersion10) return "1.0";
  return "3.0";
}

bool IsBusy(const ole::EOleException& e) {
  int primary = e.ErrorCode & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

// ---- Opening and creating ---------------------------------------------------------

std::shared_ptr<DbCore> DbCore::Open(const std::string& fileName, bool exclusive, bool readOnly) {
  if (!FileExists(fileName)) Fail("Could not find file '" + fileName + "'.", err::kFileNotFound);
  std::shared_ptr<DbCore> db(new DbCore());
  db->fileName_ = fileName;
  db->readOnly_ = readOnly;
  db->conn_ = Connection(fileName, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  db->RegisterOpen();
  try {
    db->Configure(exclusive);
    db->Load();
  } catch (const ole::EOleException& e) {
    db->UnregisterOpen();
    db->conn_.Close();
    int primary = e.ErrorCode & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
      Fail("Unrecognized database format '" + fileName + "': " + e.Message, e.ErrorCode);
    if (IsBusy(e)) Fail("Could not use '" + fileName + "'; file already in use.", e.ErrorCode);
    if (primary == SQLITE_ERROR && e.Message.rfind("no such column", 0) == 0)
      Fail("Cannot open '" + fileName +
               "': a table of the database has the name of one of this engine's catalogue "
               "tables (MSysDatabase, MSysFields, MSysIndexes, MSysRelations, MSysRelationFields, MSysQueries, "
               "MSysProperties, in any letter case) but not its columns (" +
               e.Message + "); such a name cannot be used for another table: rename that table.",
           err::kCatalogueNameTaken);
    throw;
  }
  return db;
}

std::shared_ptr<DbCore> DbCore::Create(const std::string& fileName, const std::string& locale, int32_t options) {
  if (options & dao::dbEncrypt) Fail("Cannot create '" + fileName + "': encrypted databases are not supported.");
  // Make the file atomically so that an existing one is never touched.
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno == EEXIST) Fail("Database already exists: '" + fileName + "'.", err::kDatabaseExists);
    Fail("Cannot create '" + fileName + "': " + std::strerror(errno), err::kCannotCreateFile);
  }
  ::close(fd);
  std::shared_ptr<DbCore> db(new DbCore());
  db->fileName_ = fileName;
  try {
    db->conn_ = Connection(fileName, SQLITE_OPEN_READWRITE);
    db->RegisterOpen();
    db->Configure(false);
    db->conn_.Exec("BEGIN IMMEDIATE");
    db->catalogue_.Create();
    db->catalogue_.WriteDatabase(locale, options, FormatVersion(options));
    db->conn_.Exec("COMMIT");
    db->Load();
  } catch (...) {
    db->conn_.Close();
    db->UnregisterOpen();
    ::unlink(fileName.c_str());
    ::unlink((fileName + "-journal").c_str());
    throw;
  }
  return db;
}

DbCore::~DbCore() {
  try {
    Close();
  } catch (...) {
  }
}

void DbCore::Configure(bool exclusive) {
  sqlite3* h = conn_.Get();
  int unused = 0;
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 0, &unused);
  sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &unused);
  sqlite3_db_config(h, SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, 1, &unused);
  sqlite3_busy_timeout(h, exclusive ? 0 : 2000);
  // Temporary data in files, whatever the library's default: SQLite then
  // sorts (CREATE INDEX, ORDER BY) in runs of bounded size merged from a
  // temporary file, and keeps a savepoint's journal in memory only up to
  // 64 KiB. In memory, both would grow with the tables, without bound.
  conn_.Exec("PRAGMA temp_store=FILE");
  if (exclusive) {
    // Take the lock now and keep it until Close. The mode must be set
    // before the file is first read, or SQLite keeps its shared lock only.
    conn_.Exec("PRAGMA locking_mode=EXCLUSIVE");
    conn_.Exec(readOnly_ ? "BEGIN; SELECT count(*) FROM sqlite_schema; COMMIT" : "BEGIN EXCLUSIVE; COMMIT");
  }
  // Reading the schema tells a file that is not a database at once.
  conn_.QueryInt("SELECT count(*) FROM sqlite_schema");
  if (!readOnly_) {
    if (dao::TStatementLog* log = dao::TStatementLog::Current()) {
      // The settings every connection of the engine has, as statements
      // another program (the sqlite3 shell) can run first.
      log->Add("PRAGMA foreign_keys=ON");
      log->Add("PRAGMA legacy_alter_table=ON");
      LogChanges(conn_);
    }
  }
}

void DbCore::EnsureWritable() const {
  CheckOpen();
  if (readOnly_) Fail("Cannot update. Database or object is read-only: '" + fileName_ + "'.", err::kReadOnly);
}

void DbCore::EnsureTransaction() {
  if (sqlite3_get_autocommit(conn_.Get())) {
    try {
      conn_.Exec("BEGIN IMMEDIATE");
    } catch (const ole::EOleException& e) {
      if (IsBusy(e)) Fail("Could not update '" + fileName_ + "'; file already in use.", e.ErrorCode);
      throw;
    }
  }
}

void DbCore::EnsureCatalogue() {
  if (hasCatalogue_) return;
  {
    Savepoint sp(conn_, "sch_catalogue");
    catalogue_.Create();
    catalogue_.EnsureVersion();
    sp.Release();
  }
  hasCatalogue_ = true;
  AddCatalogueModels();
}

void DbCore::Close() {
  if (!conn_) return;
  std::optional<ole::EOleException> error;
  try {
    if (explicitLevel_ > 0) {
      // Closing inside a transaction throws the transaction away.
      conn_.Exec("ROLLBACK");
      explicitLevel_ = 0;
      pendingSql_.clear();
      deferredIndexes_.clear();
    } else if (!sqlite3_get_autocommit(conn_.Get())) {
      try {
        MakeDeferredIndexes("");
      } catch (const ole::EOleException& e) {
        error = e;
      }
      deferredIndexes_.clear();
      if (!pendingSql_.empty()) {
        try {
          Savepoint sp(conn_, "sch_flush");
          FlushSchema();
          sp.Release();
        } catch (const ole::EOleException& e) {
          pendingSql_.clear();
          error = e;
        }
      }
      conn_.Exec("COMMIT");
    }
  } catch (const ole::EOleException& e) {
    if (!error) error = e;
    try {
      if (!sqlite3_get_autocommit(conn_.Get())) conn_.Exec("ROLLBACK");
    } catch (...) {
    }
  }
  deferredIndexes_.clear();
  conn_.Close();
  UnregisterOpen();
  ForgetModel();
  if (error) throw *error;
}

// ---- Transactions ---------------------------------------------------------------

void DbCore::BeginTrans() {
  EnsureWritable();
  // A rollback to this point then never meets a table made before it whose
  // indexes still wait.
  MakeDeferredIndexes("");
  if (explicitLevel_ == 0) {
    // Work done before the transaction becomes durable now, as changes
    // made outside a transaction are.
    if (!sqlite3_get_autocommit(conn_.Get())) {
      FlushSchema();
      conn_.Exec("COMMIT");
    }
    try {
      conn_.Exec("BEGIN IMMEDIATE");
    } catch (const ole::EOleException& e) {
      if (IsBusy(e)) Fail("Could not update '" + fileName_ + "'; file already in use.", e.ErrorCode);
      throw;
    }
  } else {
    // Schema edits still pending belong to the work before this point: a
    // rollback to it must not take them along.
    FlushSchema();
    Savepoint::Begin(conn_, "sch_trans" + std::to_string(explicitLevel_ + 1));
  }
  ++explicitLevel_;
}

void DbCore::CommitTrans() {
  CheckOpen();
  if (explicitLevel_ == 0) Fail("CommitTrans without BeginTrans: no transaction is open.", err::kNoTransaction);
  if (explicitLevel_ > 1) {
    Savepoint::Release(conn_, "sch_trans" + std::to_string(explicitLevel_));
  } else {
    MakeDeferredIndexes("");
    FlushSchema();
    conn_.Exec("COMMIT");
  }
  --explicitLevel_;
}

void DbCore::CheckPending() {
  CheckOpen();
  // What CommitTrans does before its COMMIT: the statements that wait run
  // now, inside the transaction, so their errors show.
  MakeDeferredIndexes("");
  FlushSchema();
}

void DbCore::Rollback() {
  CheckOpen();
  if (explicitLevel_ == 0) Fail("Rollback without BeginTrans: no transaction is open.", err::kNoTransaction);
  if (explicitLevel_ > 1) {
    Savepoint::Rollback(conn_, "sch_trans" + std::to_string(explicitLevel_));
  } else if (!sqlite3_get_autocommit(conn_.Get())) {
    // (SQLite may have rolled it back itself, after a full disk.)
    conn_.Exec("ROLLBACK");
  }
  --explicitLevel_;
  pendingSql_.clear();
  // Every table whose indexes wait was made after the matching BeginTrans,
  // so it is gone now.
  deferredIndexes_.clear();
  // The file decides again what exists.
  Load();
}

// ---- Pending schema texts ----------------------------------------------------------

std::string DbCore::CurrentTableSql(const std::string& table) {
  auto it = pendingSql_.find(Lower(table));
  if (it != pendingSql_.end()) return it->second.second;
  // sqlite_schema has no index on names: read every table's text in one
  // pass and keep it until the schema text changes.
  if (tableSql_.empty()) {
    Statement s(conn_.Get(), "SELECT name, sql FROM sqlite_schema WHERE type = 'table'");
    while (s.Step()) tableSql_[Lower(s.Text(0))] = s.Text(1);
    tableSql_[""] = "";  // marks the cache as filled
  }
  auto cached = tableSql_.find(Lower(table));
  if (cached == tableSql_.end()) Fail("Table '" + table + "' is not in the database.");
  return cached->second;
}

void DbCore::SetPendingTableSql(const std::string& table, const std::string& sql) {
  pendingSql_[Lower(table)] = {table, sql};
}

void DbCore::FlushSchema() {
  if (pendingSql_.empty()) return;
  std::map<std::string, int64_t> rowids;
  {
    Statement s(conn_.Get(), "SELECT name, rowid FROM sqlite_schema WHERE type = 'table'");
    while (s.Step()) rowids[Lower(s.Text(0))] = s.Int(1);
  }
  // The texts as they were stay known only if the edit succeeds: a failed
  // one is undone by the savepoint around it.
  std::map<std::string, std::string> known = std::exchange(tableSql_, {});
  {
    SchemaEdit edit(conn_);
    Statement upd(conn_.Get(), "UPDATE sqlite_schema SET sql = ? WHERE rowid = ? AND type = 'table'");
    for (const auto& [key, entry] : pendingSql_) {
      auto id = rowids.find(key);
      if (id == rowids.end()) Fail("Table '" + entry.first + "' vanished while its schema was written.");
      upd.Bind(1, entry.second).Bind(2, id->second).Run();
      if (sqlite3_changes(conn_.Get()) != 1) Fail("Table '" + entry.first + "' vanished while its schema was written.");
    }
    edit.Commit();
  }
  tableSql_ = std::move(known);
  for (const auto& [key, entry] : pendingSql_)
    if (!tableSql_.empty()) tableSql_[key] = entry.second;
  pendingSql_.clear();
  // SQLite reads the new schema when the next statement runs (never at a
  // commit); every text written was proven to parse beforehand.
}

// ---- Call scope ---------------------------------------------------------------------

CallScope::CallScope(DbCore& db, bool flushFirst) : db_(db) {
  db_.EnsureWritable();
  db_.EnsureTransaction();
  if (flushFirst && !db_.pendingSql_.empty()) {
    Savepoint sp(db_.conn_, "sch_flush");
    db_.FlushSchema();
    sp.Release();
  }
  db_.EnsureCatalogue();
  call_.emplace(db_.conn_, "sch_call");
}

void CallScope::Commit() { call_->Release(); }

void CallScope::FlushFirst() {
  call_.reset();
  if (!db_.pendingSql_.empty()) {
    Savepoint sp(db_.conn_, "sch_flush");
    db_.FlushSchema();
    sp.Release();
  }
  call_.emplace(db_.conn_, "sch_call");
}

// ---- Loading the model ------------------------------------------------------------------

namespace {

struct SchemaRow {
  std::string type, name, tblName, sql;
};

// The index rows of sqlite_schema by the lower-case name of their table, in
// schema order: one pass over the rows instead of one per table.
using IndexRowsByTable = std::unordered_map<std::string, std::vector<const SchemaRow*>>;

IndexRowsByTable GroupIndexRows(const std::vector<SchemaRow>& rows) {
  IndexRowsByTable out;
  for (const SchemaRow& r : rows)
    if (r.type == "index") out[Lower(r.tblName)].push_back(&r);
  return out;
}

// The pragmas a load runs for every table and index, each prepared on first
// use and bound again for the next object, so that a load of N tables
// compiles four statements, not 2N plus one per index.
class PragmaStatements {
 public:
  explicit PragmaStatements(sqlite3* h) : h_(h) {}
  Statement& Columns() {
    return Get(columns_, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?)");
  }
  Statement& IndexList() {
    return Get(indexList_, "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?)");
  }
  Statement& IndexKey() {
    return Get(indexKey_, "SELECT cid, name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno");
  }
  Statement& ForeignKeys() {
    return Get(foreignKeys_,
               "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?) "
               "ORDER BY id, seq");
  }

 private:
  Statement& Get(Statement& s, const char* sql) {
    if (!s)
      s = Statement(h_, sql);
    else
      s.Reset();
    return s;
  }
  sqlite3* h_;
  Statement columns_, indexList_, indexKey_, foreignKeys_;
};

// Runs the statements of a load in one read transaction when none is open:
// SQLite then takes its shared lock and checks the file once, not once per
// statement, and every statement sees the same file.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& conn) : conn_(conn), own_(sqlite3_get_autocommit(conn.Get()) != 0) {
    if (own_) conn_.Exec("BEGIN");
  }
  ~ReadTransaction() {
    if (!own_) return;
    try {
      if (!sqlite3_get_autocommit(conn_.Get())) conn_.Exec("COMMIT");
    } catch (...) {
      try {
        conn_.Exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Connection& conn_;
  bool own_;
};

// A column default that another tool wrote (no catalogue row), to be shown
// once the whole model is read (DbCore::ForeignDefaultText).
struct ForeignDefault {
  std::shared_ptr<FieldModel> field;
  std::string declaredType, sqlDefault;
};

std::shared_ptr<TableModel> BuildTable(const TableFacts& facts, const SchemaRow& row,
                                       const std::vector<const SchemaRow*>& indexRows, const CatalogueData& catalogue,
                                       std::vector<ForeignDefault>* foreignDefaults = nullptr);

}  // namespace

namespace {

// The text that tells whether a table's facts still hold: its index rows'
// names and texts (an automatic index has none), in schema order.
std::string IndexRowsText(const std::vector<const SchemaRow*>& indexRows) {
  std::string out;
  for (const SchemaRow* r : indexRows) {
    out += r->name;
    out += '\0';
    out += r->sql;
    out += '\0';
  }
  return out;
}

// What SQLite's pragmas say of one table: its columns, its indexes with the
// key columns of each (partial ones left out, as the model leaves them),
// its foreign keys; and its text parsed. Read from the texts where they
// are plain (TextFacts.h), else asked of the pragmas.
std::shared_ptr<const TableFacts> ReadTableFacts(PragmaStatements& pragmas, const SchemaRow& row,
                                                 const std::vector<const SchemaRow*>& indexRows) {
  auto facts = std::make_shared<TableFacts>();
  facts->sql = row.sql;
  facts->indexRows = IndexRowsText(indexRows);
  std::vector<std::pair<std::string_view, std::string_view>> indexTexts;
  for (const SchemaRow* r : indexRows) indexTexts.emplace_back(r->name, r->sql);
  const std::vector<Token> tokens = Tokenize(row.sql);
  facts->parsed = std::make_shared<const ParsedTable>(ParseCreateTable(row.sql, tokens));
  if (FactsFromText(row.sql, tokens, indexTexts, *facts)) return facts;
  {
    Statement& c = pragmas.Columns();
    c.Bind(1, row.name);
    while (c.Step())
      facts->columns.push_back({c.Text(0), c.Text(1), c.Int(2) != 0,
                                c.IsNull(3) ? std::nullopt : std::optional(c.Text(3)), c.Int(4), c.Int(5)});
  }
  {
    Statement& s = pragmas.IndexList();
    s.Bind(1, row.name);
    while (s.Step()) facts->indexes.push_back({s.Text(0), s.Text(2), s.Int(1) != 0, s.Int(3) != 0});
  }
  for (const TableFacts::Index& ix : facts->indexes) {
    if (ix.partial) continue;
    std::vector<TableFacts::KeyColumn>& key = facts->keys[Lower(ix.name)];
    Statement& x = pragmas.IndexKey();
    x.Bind(1, ix.name);
    while (x.Step()) key.push_back({x.Int(0), x.Text(1), x.Int(2) != 0});
  }
  {
    Statement& f = pragmas.ForeignKeys();
    f.Bind(1, row.name);
    while (f.Step())
      facts->foreignKeys.push_back({f.Int(0), f.Text(1), f.Text(2),
                                    f.IsNull(3) ? std::nullopt : std::optional(f.Text(3)), f.Text(4), f.Text(5)});
  }
  return facts;
}

// The table's columns as fields (hidden columns left out), with what the
// catalogue says of each while SQLite still reports the column as the
// catalogue row recorded it; returns the primary key's columns in key order.
std::vector<std::pair<int, std::string>> ReadFields(const TableFacts& facts, const SchemaRow& row,
                                                    const ParsedTable& parsed, const CatalogueData& catalogue,
                                                    TableModel& t, std::vector<ForeignDefault>* foreignDefaults) {
  std::vector<std::pair<int, std::string>> pkCols;
  for (const TableFacts::Column& c : facts.columns) {
    if (c.hidden == 1) continue;
    auto f = std::make_shared<FieldModel>();
    f->name = c.name;
    const std::string& decl = c.type;
    const std::optional<std::string>& dflt = c.dflt;
    bool autoinc = false;
    for (const auto& pc : parsed.columns)
      if (SameName(pc.name, f->name) && pc.autoincrement) autoinc = true;
    const FieldCat* cat = catalogue.Field(row.name, f->name);
    if (cat && SameName(cat->declaredType, decl) && cat->sqlDefault == dflt) {
      const FieldCat& fc = *cat;
      f->type = fc.type;
      f->size = fc.size;
      f->attributes = fc.attributes;
      f->defaultValue = fc.defaultValue;
      f->validationRule = fc.rule;
      f->validationText = fc.text;
      f->allowZeroLength = fc.allowZeroLength;
    } else {
      InferType(decl, f->type, f->size);
      f->attributes = InferAttributes(f->type, autoinc);
      f->defaultValue = dflt ? DefaultFromSql(*dflt) : "";
      if (dflt && foreignDefaults) foreignDefaults->push_back({f, decl, *dflt});
    }
    f->required = c.notNull;
    f->props = catalogue.PropsOf(PropOwner::Field, row.name, f->name);
    f->stored = true;
    if (c.pk > 0) pkCols.emplace_back(static_cast<int>(c.pk), f->name);
    t.fields.push_back(std::move(f));
  }
  std::sort(pkCols.begin(), pkCols.end());
  return pkCols;
}

// The name of the table's primary key: the one its text gives, else
// "PrimaryKey".
std::string PrimaryKeyName(const ParsedTable& parsed) {
  std::string name;
  for (const auto& pc : parsed.columns)
    if (pc.primaryKey && !pc.primaryKeyName.empty()) name = pc.primaryKeyName;
  for (const auto& tc : parsed.constraints)
    if (tc.kind == ParsedTableConstraint::PrimaryKey && !tc.name.empty()) name = tc.name;
  return name.empty() ? "PrimaryKey" : name;
}

// The key columns of an index in order, with DESC as dbDescending; false
// when a key is the rowid or an expression (the model cannot name those).
bool ReadIndexKey(const TableFacts& facts, const std::string& indexName, IndexModel& ix,
                  std::vector<std::string>& cols) {
  bool usable = true;
  auto key = facts.keys.find(Lower(indexName));
  if (key == facts.keys.end()) return false;
  for (const TableFacts::KeyColumn& k : key->second) {
    if (k.cid < 0) usable = false;
    auto f = std::make_shared<FieldModel>();
    f->name = k.name;
    f->attributes = k.desc ? dao::dbDescending : 0;
    f->stored = true;
    cols.push_back(f->name);
    ix.fields.push_back(f);
  }
  return usable && !ix.fields.empty();
}

// The table's indexes in schema order, the rowid key first, each with its
// place in that order: the primary key (the rowid's, a WITHOUT ROWID
// table's own b-tree, or its automatic index), the UNIQUE constraints'
// automatic indexes and the CREATE INDEX ones (partial indexes left out).
std::vector<std::pair<std::shared_ptr<IndexModel>, int64_t>> ReadIndexes(
    const TableFacts& facts, const std::vector<const SchemaRow*>& indexRows, const ParsedTable& parsed,
    const std::vector<std::pair<int, std::string>>& pkCols, const std::string& pkName) {
  struct IndexInfo {
    bool unique;
    std::string origin;
    bool partial;
  };
  std::unordered_map<std::string, IndexInfo> info;
  std::string physicalPk;  // the first index the list gives as the primary key's
  for (const TableFacts::Index& x : facts.indexes) {
    info[Lower(x.name)] = {x.unique, x.origin, x.partial};
    if (physicalPk.empty() && x.origin == "pk") physicalPk = x.name;
  }
  std::vector<std::pair<std::shared_ptr<IndexModel>, int64_t>> indexes;  // index, order key
  int64_t physicalOrder = 0;
  bool hasPkIndex = std::any_of(info.begin(), info.end(), [](const auto& kv) { return kv.second.origin == "pk"; });
  if (!pkCols.empty() && !hasPkIndex) {
    auto ix = std::make_shared<IndexModel>();
    ix->name = pkName;
    ix->primary = ix->unique = ix->required = true;
    for (const auto& [pos, col] : pkCols) {
      auto f = std::make_shared<FieldModel>();
      f->name = col;
      f->stored = true;
      ix->fields.push_back(f);
    }
    indexes.emplace_back(ix, physicalOrder++);
  }
  // A WITHOUT ROWID table is its primary key's b-tree: that index has no
  // row of its own in sqlite_schema, only its entry in the index list.
  for (const auto& [lowerName, inf] : info) {
    if (inf.origin != "pk") continue;
    // Index names are unique in the file, so a row of that name is this
    // table's.
    bool hasRow = std::any_of(indexRows.begin(), indexRows.end(),
                              [&](const SchemaRow* r) { return SameName(r->name, lowerName); });
    if (hasRow) continue;
    const std::string& physical = physicalPk;
    auto ix = std::make_shared<IndexModel>();
    std::vector<std::string> cols;
    if (physical.empty() || !ReadIndexKey(facts, physical, *ix, cols)) continue;
    ix->physicalName = physical;
    ix->name = pkName;
    ix->primary = ix->unique = ix->required = true;
    indexes.emplace_back(ix, physicalOrder++);
  }
  int uniqueCount = 0;
  for (const SchemaRow* irp : indexRows) {
    const SchemaRow& ir = *irp;
    auto inf = info.find(Lower(ir.name));
    if (inf == info.end() || inf->second.partial) continue;
    auto ix = std::make_shared<IndexModel>();
    ix->physicalName = ir.name;
    ix->unique = inf->second.unique;
    std::vector<std::string> cols;
    if (!ReadIndexKey(facts, ir.name, *ix, cols)) continue;
    if (inf->second.origin == "pk") {
      ix->name = pkName;
      ix->primary = ix->required = true;
    } else if (inf->second.origin == "u") {
      std::string n;
      for (const auto& tc : parsed.constraints) {
        if (tc.kind != ParsedTableConstraint::Unique || tc.name.empty() || tc.columns.size() != cols.size()) continue;
        bool same = true;
        for (size_t k = 0; k < cols.size(); ++k) same = same && SameName(tc.columns[k], cols[k]);
        if (same) n = tc.name;
      }
      ix->name = n.empty() ? "Unique" + std::to_string(++uniqueCount) : n;
    } else {
      size_t dot = ir.name.find('.');
      ix->name = dot == std::string::npos ? ir.name : ir.name.substr(dot + 1);
    }
    indexes.emplace_back(ix, physicalOrder++);
  }
  return indexes;
}

// Index names must be unique within the table: a clash takes "_2", "_3", ...
void MakeIndexNamesUnique(std::vector<std::pair<std::shared_ptr<IndexModel>, int64_t>>& indexes) {
  for (size_t a = 0; a < indexes.size(); ++a) {
    std::string base = indexes[a].first->name, n = base;
    for (int k = 2;; ++k) {
      bool clash = false;
      for (size_t b = 0; b < a; ++b) clash = clash || SameName(indexes[b].first->name, n);
      if (!clash) break;
      n = base + "_" + std::to_string(k);
    }
    indexes[a].first->name = n;
  }
}

std::shared_ptr<TableModel> BuildTable(const TableFacts& facts, const SchemaRow& row,
                                       const std::vector<const SchemaRow*>& indexRows, const CatalogueData& catalogue,
                                       std::vector<ForeignDefault>* foreignDefaults) {
  auto t = std::make_shared<TableModel>();
  t->name = row.name;
  t->attributes = IsSystemTableName(row.name) ? dao::dbSystemObject : 0;
  t->stored = true;
  const ParsedTable& parsed = *facts.parsed;
  const auto pkCols = ReadFields(facts, row, parsed, catalogue, *t, foreignDefaults);
  auto indexes = ReadIndexes(facts, indexRows, parsed, pkCols, PrimaryKeyName(parsed));
  MakeIndexNamesUnique(indexes);
  // Catalogue order and flags; unknown indexes after the known ones.
  for (auto& [ix, order] : indexes) {
    ix->stored = true;
    if (const IndexCat* c = catalogue.Index(row.name, ix->name)) {
      ix->required = c->required;
      ix->foreign = c->foreign;
      order = c->position - std::numeric_limits<int32_t>::max();
    }
  }
  std::stable_sort(indexes.begin(), indexes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (auto& [ix, order] : indexes) t->indexes.push_back(ix);
  t->props = catalogue.PropsOf(PropOwner::Table, row.name, "");
  return t;
}

// The tables the object model cannot describe, by lower-case name: virtual
// tables (CREATE VIRTUAL TABLE: FTS, R-tree, ...) and the shadow tables
// their modules keep the data in. Such tables are not listed at all, so
// that nothing that walks TableDefs (a rebuild, an import) touches them and
// they stay as they are. SQLite says which tables these are in
// pragma_table_list (3.37 and later, shadow tables only for modules it has
// loaded); besides that, a table whose text begins CREATE VIRTUAL TABLE is
// virtual, and the tables named after a virtual table of a well-known
// module with one of that module's shadow suffixes are its shadow tables
// (for SQLite builds without the pragma or without the module).
std::set<std::string> UnlistedTables(sqlite3* h, const std::vector<SchemaRow>& rows) {
  std::set<std::string> unlisted;
  try {
    Statement s(h, "SELECT name, type FROM pragma_table_list WHERE schema = 'main'");
    while (s.Step())
      if (s.Text(1) == "virtual" || s.Text(1) == "shadow") unlisted.insert(Lower(s.Text(0)));
  } catch (const ole::EOleException&) {
    // An older SQLite: the statement text alone decides.
  }
  static const std::map<std::string, std::vector<const char*>> kShadowSuffixes = {
      {"fts3", {"content", "segments", "segdir", "docsize", "stat"}},
      {"fts4", {"content", "segments", "segdir", "docsize", "stat"}},
      {"fts5", {"data", "idx", "content", "docsize", "config"}},
      {"rtree", {"node", "rowid", "parent"}},
      {"rtree_i32", {"node", "rowid", "parent"}},
      {"geopoly", {"node", "rowid", "parent"}},
  };
  for (const SchemaRow& row : rows) {
    if (row.type != "table" || Lower(std::string_view(row.sql).substr(0, 64)).find("virtual") == std::string::npos)
      continue;
    std::vector<Token> tokens = Tokenize(row.sql);
    if (tokens.size() < 3 || !tokens[0].Is("CREATE") || !tokens[1].Is("VIRTUAL")) continue;
    unlisted.insert(Lower(row.name));
    std::string module;
    for (size_t k = 0; k + 1 < tokens.size(); ++k)
      if (tokens[k].Is("USING") && (tokens[k + 1].kind == TokenKind::Word || tokens[k + 1].kind == TokenKind::Quoted)) {
        module = Lower(tokens[k + 1].value);
        break;
      }
    auto suffixes = kShadowSuffixes.find(module);
    if (suffixes == kShadowSuffixes.end()) continue;
    for (const char* suffix : suffixes->second) {
      std::string shadow = Lower(row.name) + "_" + suffix;
      bool exists = std::any_of(rows.begin(), rows.end(),
                                [&](const SchemaRow& r) { return r.type == "table" && Lower(r.name) == shadow; });
      if (exists) unlisted.insert(shadow);
    }
  }
  return unlisted;
}

}  // namespace

// Reads the model from the file in the steps it takes: the schema rows, the
// catalogue (whatever parts of it exist), the tables with their fields and
// indexes, the relations, the queries. It fills the core's model.
class ModelLoader {
 public:
  explicit ModelLoader(DbCore& db) : db_(db), h(db.conn_.Get()), pragmas(h) {}
  void Run() {
    db_.loadedCatalogue_.reset();
    const bool own = sqlite3_get_autocommit(h) != 0;
    ReadTransaction read(db_.conn_);
    ReadSchema();
    ReadCatalogue();
    ReadTables();
    ReadRelations();
    ReadQueries();
    // Kept for NativeSchema only when what was read is committed: inside a
    // caller's transaction it could still be rolled back.
    unsigned version = 0;
    if (own && sqlite3_file_control(h, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK) {
      auto kept = std::make_shared<DbCore::LoadedCatalogue>();
      kept->data = std::move(cat);
      kept->dataVersion = version;
      kept->changes = sqlite3_total_changes64(h);
      db_.loadedCatalogue_ = std::move(kept);
    }
  }

 private:
  void ReadSchema();
  void ReadCatalogue();
  void ReadTables();
  void ReadRelations();
  void ReadQueries();
  bool hasTable(const char* name) const {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const SchemaRow& r) { return r.type == "table" && SameName(r.name, name); });
  }

  DbCore& db_;
  sqlite3* h;
  PragmaStatements pragmas;
  std::vector<SchemaRow> rows;
  IndexRowsByTable indexRows;
  CatalogueData cat;
};

// The rows of sqlite_schema, in order; whether the catalogue is whole.
void ModelLoader::ReadSchema() {
  db_.ForgetModel();
  db_.tableSql_.clear();

  {
    Statement s(h, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid");
    while (s.Step()) rows.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
  }
  indexRows = GroupIndexRows(rows);
  db_.hasCatalogue_ = true;
  for (const char* const* n = kCatalogueTables; *n; ++n)
    if (!hasTable(*n)) db_.hasCatalogue_ = false;
}

// The catalogue tables that exist, and the next free positions.
void ModelLoader::ReadCatalogue() {
  cat = db_.catalogue_.Read([&](const char* table) { return hasTable(table); });
  db_.nextIndexPos_ = cat.nextIndexPos;
  db_.nextRelationPos_ = cat.nextRelationPos;
  db_.nextQueryPos_ = cat.nextQueryPos;
  db_.nextPropPos_ = cat.nextPropPos;
}

// Tables with their fields and indexes (virtual and shadow tables left out).
void ModelLoader::ReadTables() {
  // Tables with their fields and indexes.
  const std::set<std::string> unlisted = UnlistedTables(h, rows);
  std::vector<ForeignDefault> foreignDefaults;
  static const std::vector<const SchemaRow*> kNoIndexRows;
  // What SQLite said of a table at the last load holds while its text and
  // its index rows are the same: a load after one object was made (or
  // changed) asks SQLite only about the tables that changed.
  std::unordered_map<std::string, std::shared_ptr<const TableFacts>> facts;
  for (const SchemaRow& row : rows) {
    const std::string lower = Lower(row.name);
    if (row.type != "table" || lower.rfind("sqlite_", 0) == 0 || unlisted.count(lower)) continue;
    auto own = indexRows.find(lower);
    const std::vector<const SchemaRow*>& ownIndexRows = own == indexRows.end() ? kNoIndexRows : own->second;
    std::shared_ptr<const TableFacts> known;
    auto last = db_.tableFacts_.find(lower);
    if (last != db_.tableFacts_.end() && last->second->sql == row.sql &&
        last->second->indexRows == IndexRowsText(ownIndexRows))
      known = last->second;
    else
      known = ReadTableFacts(pragmas, row, ownIndexRows);
    db_.AddTableModel(BuildTable(*known, row, ownIndexRows, cat, &foreignDefaults));
    facts[lower] = std::move(known);
  }
  db_.tableFacts_ = std::move(facts);
  for (const ForeignDefault& d : foreignDefaults)
    d.field->defaultValue = db_.ForeignDefaultText(d.field->type, d.declaredType, d.sqlDefault);
}

// Relations from the foreign keys and the catalogue.
void ModelLoader::ReadRelations() {
  auto& relationCat = cat.relations;
  // Relations: the foreign keys of every table, then the catalogue's
  // relations that SQLite does not enforce.
  std::vector<std::pair<std::shared_ptr<RelationModel>, int64_t>> relations;
  int64_t discovery = 0;
  std::vector<bool> catUsed(relationCat.size(), false);
  for (const auto& child : db_.Tables()) {
    struct Fk {
      std::string parent, onUpdate, onDelete;
      std::vector<std::pair<std::string, std::optional<std::string>>> cols;  // from, to
    };
    std::map<int64_t, Fk> fks;
    const TableFacts& childFacts = *db_.tableFacts_.at(Lower(child->name));
    for (const TableFacts::ForeignKey& k : childFacts.foreignKeys) {
      Fk& fk = fks[k.id];
      fk.parent = k.table;
      fk.onUpdate = k.onUpdate;
      fk.onDelete = k.onDelete;
      fk.cols.emplace_back(k.from, k.to);
    }
    const ParsedTable& parsed = *childFacts.parsed;
    bool namesUsable = parsed.ok && parsed.foreignKeys.size() == fks.size();
    // pragma ids run against the order of the text.
    std::vector<const Fk*> ordered;
    for (auto it = fks.rbegin(); it != fks.rend(); ++it) ordered.push_back(&it->second);
    for (size_t k = 0; k < ordered.size(); ++k) {
      const Fk& fk = *ordered[k];
      auto r = std::make_shared<RelationModel>();
      auto parent = db_.FindTable(fk.parent);
      r->table = parent ? parent->name : fk.parent;
      r->foreignTable = child->name;
      r->physical = true;
      r->stored = true;
      std::vector<std::string> parentKey;
      if (parent)
        for (const auto& ix : parent->indexes)
          if (ix->primary)
            for (const auto& f : ix->fields) parentKey.push_back(f->name);
      for (size_t c = 0; c < fk.cols.size(); ++c) {
        auto f = std::make_shared<FieldModel>();
        f->name = fk.cols[c].second ? *fk.cols[c].second : (c < parentKey.size() ? parentKey[c] : "");
        f->foreignName = fk.cols[c].first;
        f->stored = true;
        r->fields.push_back(f);
      }
      std::string name = namesUsable ? parsed.foreignKeys[k].name : "";
      r->attributes = (fk.onUpdate == "CASCADE" ? dao::dbRelationUpdateCascade : 0) |
                      (fk.onDelete == "CASCADE" ? dao::dbRelationDeleteCascade : 0);
      int64_t order = std::numeric_limits<int32_t>::max() + discovery++;
      for (size_t c = 0; c < relationCat.size(); ++c) {
        const RelationCat& rc = relationCat[c];
        if (catUsed[c] || !SameName(rc.table, r->table) || !SameName(rc.foreignTable, r->foreignTable)) continue;
        if (!name.empty() ? !SameName(rc.name, name) : false) continue;
        if (name.empty()) {
          // Match an unnamed key by its fields.
          bool same = rc.fields.size() == r->fields.size();
          for (size_t f = 0; same && f < rc.fields.size(); ++f)
            same = SameName(rc.fields[f].first, r->fields[f]->name) &&
                   SameName(rc.fields[f].second, r->fields[f]->foreignName);
          if (!same) continue;
        }
        catUsed[c] = true;
        name = rc.name;
        r->attributes = rc.attributes;
        order = rc.position;
        break;
      }
      if (name.empty()) name = r->table + r->foreignTable;
      r->name = name;
      relations.emplace_back(r, order);
    }
  }
  for (size_t c = 0; c < relationCat.size(); ++c) {
    const RelationCat& rc = relationCat[c];
    if (catUsed[c] || !(rc.attributes & dao::dbRelationDontEnforce)) continue;
    auto primary = db_.FindTable(rc.table);
    auto foreign = db_.FindTable(rc.foreignTable);
    if (!primary || !foreign) continue;
    auto hasField = [](const TableModel& t, const std::string& n) {
      return std::any_of(t.fields.begin(), t.fields.end(), [&](const auto& f) { return SameName(f->name, n); });
    };
    bool ok = !rc.fields.empty();
    for (const auto& [pf, ff] : rc.fields) ok = ok && hasField(*primary, pf) && hasField(*foreign, ff);
    if (!ok) continue;
    auto r = std::make_shared<RelationModel>();
    r->name = rc.name;
    r->table = primary->name;
    r->foreignTable = foreign->name;
    r->attributes = rc.attributes;
    r->stored = true;
    for (const auto& [pf, ff] : rc.fields) {
      auto f = std::make_shared<FieldModel>();
      f->name = pf;
      f->foreignName = ff;
      f->stored = true;
      r->fields.push_back(f);
    }
    relations.emplace_back(r, rc.position);
  }
  std::stable_sort(relations.begin(), relations.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  for (auto& [r, order] : relations) {
    // Names of relations read from foreign keys must be unique too.
    std::string base = r->name, n = base;
    for (int k = 2; db_.FindRelation(n); ++k) n = base + "_" + std::to_string(k);
    r->name = n;
    db_.relations_.push_back(r);
  }
}

// Queries from the catalogue and the views.
void ModelLoader::ReadQueries() {
  auto& queryCat = cat.queries;
  // Queries: the catalogue's, checked against the views; then the views
  // the catalogue does not know.
  std::vector<const SchemaRow*> views;
  for (const SchemaRow& r : rows)
    if (r.type == "view") views.push_back(&r);
  std::vector<bool> viewUsed(views.size(), false);
  auto findView = [&](const std::string& name) -> int {
    for (size_t v = 0; v < views.size(); ++v)
      if (SameName(views[v]->name, name)) return static_cast<int>(v);
    return -1;
  };
  for (const QueryCat& qc : queryCat) {
    int v = findView(qc.name);
    auto q = std::make_shared<QueryModel>();
    q->stored = true;
    q->name = qc.name;
    if (v >= 0) {
      viewUsed[v] = true;
      q->name = views[v]->name;
      q->hasView = true;
      q->sql = (qc.viewSql && *qc.viewSql == views[v]->sql) ? qc.sql : ViewBody(views[v]->sql).value_or("");
    } else if (qc.viewSql) {
      continue;  // its view was dropped: the query is gone
    } else {
      q->sql = qc.sql;
    }
    q->props = cat.PropsOf(PropOwner::Query, q->name, "");
    db_.queries_.push_back(std::move(q));
  }
  for (size_t v = 0; v < views.size(); ++v) {
    if (viewUsed[v]) continue;
    auto q = std::make_shared<QueryModel>();
    q->stored = true;
    q->hasView = true;
    q->name = views[v]->name;
    q->sql = ViewBody(views[v]->sql).value_or("");
    q->props = cat.PropsOf(PropOwner::Query, q->name, "");
    db_.queries_.push_back(std::move(q));
  }
}

void DbCore::Load() { ModelLoader(*this).Run(); }

// ---- Objects in SQLite's own words ------------------------------------------------------------

namespace {

// Whether the text holds the word anywhere, in any letter case (ASCII, as
// SQLite's keywords): a text without it need not be tokenised.
bool MentionsWord(std::string_view text, std::string_view lowerWord) {
  if (lowerWord.empty() || text.size() < lowerWord.size()) return lowerWord.empty();
  for (size_t i = 0; i + lowerWord.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lowerWord.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lowerWord[k]) break;
      ++k;
    }
    if (k == lowerWord.size()) return true;
  }
  return false;
}

// Whether the text starts with the keywords CREATE TABLE, in any letter
// case, apart by white space only: as a table's schema text almost always
// does, which then is no virtual table's without a pass over the text.
bool StartsCreateTable(std::string_view text) {
  auto word = [&](size_t at, std::string_view lowerWord) {
    if (text.size() < at + lowerWord.size()) return false;
    for (size_t k = 0; k < lowerWord.size(); ++k) {
      char c = text[at + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lowerWord[k]) return false;
    }
    return true;
  };
  if (!word(0, "create")) return false;
  size_t at = 6;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  if (at >= text.size() || !space(text[at])) return false;
  while (at < text.size() && space(text[at])) ++at;
  if (!word(at, "table")) return false;
  at += 5;
  if (at == text.size()) return true;
  const unsigned char next = static_cast<unsigned char>(text[at]);
  return !(std::isalnum(next) || next == '_' || next == '$' || next >= 0x80);
}

bool IsVirtualTableText(const std::string& sql) {
  if (StartsCreateTable(sql) || !MentionsWord(sql, "virtual")) return false;
  std::vector<Token> tokens = Tokenize(sql);
  return tokens.size() > 2 && tokens[0].Is("CREATE") && tokens[1].Is("VIRTUAL");
}

}  // namespace

bool DbCore::LoadedCatalogueStands() const {
  if (!loadedCatalogue_) return false;
  sqlite3* h = conn_.Get();
  unsigned version = 0;
  return sqlite3_file_control(h, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK &&
         version == loadedCatalogue_->dataVersion && sqlite3_total_changes64(h) == loadedCatalogue_->changes;
}

std::vector<dao::NativeObject> DbCore::NativeSchema() {
  CheckOpen();
  sqlite3* h = conn_.Get();
  const bool own = sqlite3_get_autocommit(h) != 0;
  ReadTransaction read(conn_);
  std::vector<SchemaRow> rows;
  {
    Statement s(h, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid");
    while (s.Step()) rows.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
  }
  // The load's catalogue serves when the file is as it was then (the read
  // above has taken the file's lock, so another process's commit shows).
  // It is looked up by lower-case names, which gives the query's answer
  // only where the field rows are keyed as the engine makes them: one row
  // for each table and field name, in any letter case.
  const CatalogueData* loaded = nullptr;
  if (own && LoadedCatalogueStands())
    for (const SchemaRow& row : rows)
      if (row.type == "table" && SameName(row.name, "MSysFields") && IsEngineFieldsTableText(row.sql))
        loaded = &loadedCatalogue_->data;
  const std::set<std::string> unlisted = UnlistedTables(h, rows);
  // A table the engine made from a description has a catalogue row for
  // every column that still matches the column: a description makes it
  // again as it is. Any other table is written as the file has it.
  // A table's column rows in the catalogue, by its primary key (table and
  // field names compare without letter case: the columns' collation).
  struct CataloguedColumn {
    std::string field, declaredType;
    std::optional<std::string> sqlDefault;
  };
  Statement cataloguedOf;
  auto catalogued = [&](const std::string& table) {
    if (!cataloguedOf)
      cataloguedOf = Statement(h,
                               "SELECT \"FieldName\", \"DeclaredType\", \"SqlDefault\" FROM \"MSysFields\" WHERE "
                               "\"TableName\" = ?");
    else
      cataloguedOf.Reset();
    cataloguedOf.Bind(1, table);
    std::vector<CataloguedColumn> out;
    while (cataloguedOf.Step())
      out.push_back({cataloguedOf.Text(0), cataloguedOf.Text(1),
                     cataloguedOf.IsNull(2) ? std::nullopt : std::optional(cataloguedOf.Text(2))});
    return out;
  };
  Statement columns, viewKnown;  // prepared on first use, bound again for each object
  auto engineMade = [&](const SchemaRow& row) {
    if (!hasCatalogue_) return false;
    // The columns as the load read them while the table's text is the same,
    // else as SQLite reports them now.
    TableFacts fresh;
    const TableFacts* facts = nullptr;
    auto known = tableFacts_.find(Lower(row.name));
    if (known != tableFacts_.end() && known->second->sql == row.sql) {
      facts = known->second.get();
    } else {
      if (!columns)
        columns = Statement(h, "SELECT name, type, dflt_value FROM pragma_table_xinfo(?)");
      else
        columns.Reset();
      columns.Bind(1, row.name);
      while (columns.Step()) {
        TableFacts::Column c;
        c.name = columns.Text(0);
        c.type = columns.Text(1);
        if (!columns.IsNull(2)) c.dflt = columns.Text(2);
        fresh.columns.push_back(std::move(c));
      }
      facts = &fresh;
    }
    if (loaded) {
      for (const TableFacts::Column& c : facts->columns) {
        const FieldCat* f = loaded->Field(row.name, c.name);
        if (!f || !SameName(f->declaredType, c.type) || f->sqlDefault != c.dflt) return false;
      }
      return true;
    }
    const std::vector<CataloguedColumn> rows = catalogued(row.name);
    for (const TableFacts::Column& c : facts->columns) {
      auto f =
          std::find_if(rows.begin(), rows.end(), [&](const CataloguedColumn& r) { return SameName(r.field, c.name); });
      if (f == rows.end() || !SameName(f->declaredType, c.type) || f->sqlDefault != c.dflt) return false;
    }
    return true;
  };
  std::set<std::string> listedIndexes;  // lower-case physical names of the indexes the model lists
  for (const auto& t : Tables())
    for (const auto& ix : t->indexes)
      if (!ix->physicalName.empty()) listedIndexes.insert(Lower(ix->physicalName));
  auto listedIndex = [&](const std::string& index) { return listedIndexes.count(Lower(index)) > 0; };
  auto engineView = [&](const SchemaRow& row) {
    if (!hasCatalogue_) return false;
    if (!viewKnown)
      viewKnown = Statement(h, "SELECT count(*) FROM \"MSysQueries\" WHERE \"QueryName\" = ? AND \"ViewSQL\" = ?");
    else
      viewKnown.Reset();
    viewKnown.Bind(1, row.name);
    viewKnown.Bind(2, row.sql);
    bool known = viewKnown.Step() && viewKnown.Int(0) > 0;
    viewKnown.Reset();
    return known;
  };
  std::set<std::string> nativeTables;
  std::vector<dao::NativeObject> out;
  for (const SchemaRow& row : rows) {
    if (row.sql.empty() || Lower(row.name).rfind("sqlite_", 0) == 0 || IsSystemTableName(row.tblName)) continue;
    bool native = false;
    if (row.type == "table") {
      if (IsVirtualTableText(row.sql))
        native = true;
      else if (unlisted.count(Lower(row.name)))
        continue;  // a virtual table's shadow table: its module makes it
      else
        native = !engineMade(row);
      if (native) nativeTables.insert(Lower(row.name));
    } else if (row.type == "index") {
      native = nativeTables.count(Lower(row.tblName)) || !listedIndex(row.name);
    } else if (row.type == "trigger") {
      native = true;
    } else if (row.type == "view") {
      native = !engineView(row);
    }
    if (native) out.push_back({row.type, row.name, row.tblName, row.sql});
  }
  return out;
}

void DbCore::CreateNative(const dao::NativeObject& object) { MakeNative(object, true, nullptr); }

std::vector<std::optional<ole::EOleException>> DbCore::CreateNatives(const std::vector<dao::NativeObject>& objects) {
  if (objects.size() < 2) return ModelCore::CreateNatives(objects);
  std::vector<std::optional<ole::EOleException>> out;
  {
    CallScope batch(*this, true);
    // The names taken, read once: each object then needs no pass over the
    // whole schema to find its own name free.
    std::set<std::string> names;
    {
      Statement s(conn_.Get(), "SELECT name FROM sqlite_schema");
      while (s.Step()) names.insert(Lower(s.Text(0)));
    }
    for (const dao::NativeObject& o : objects) {
      try {
        MakeNative(o, false, &names);
        out.emplace_back();
      } catch (const ole::EOleException& e) {
        out.emplace_back(e);
      }
    }
    try {
      Load();
      batch.Commit();
      return out;
    } catch (const ole::EOleException&) {
      // A text the model cannot be read with: taken back (the scope's
      // savepoint), so that the one call that makes it refuses it alone.
    }
  }
  Load();
  return ModelCore::CreateNatives(objects);
}

void DbCore::MakeNative(const dao::NativeObject& object, bool reload, std::set<std::string>* names) {
  EnsureWritable();
  const std::string what = object.type + " '" + Printable(object.name) + "'";
  std::optional<SchemaObjectKind> kind = SchemaObjectKindOf(object.type);
  if (!kind) Fail("Cannot make " + what + ": SQLite has no objects of that kind.", err::kInvalidStatement);
  std::vector<Token> tokens = Tokenize(object.sql);
  for (size_t k = 1; k < tokens.size() && k < 3; ++k)
    if (tokens[k].Is("TEMP") || tokens[k].Is("TEMPORARY"))
      Fail("Cannot make " + what + ": its text makes a temporary object, which no file keeps.", err::kInvalidStatement);
  auto count = [&](Statement& s) {
    const int64_t n = s.Step() ? s.Int(0) : 0;
    s.Reset();
    return n;
  };
  bool taken = false;
  if (names) {
    taken = names->count(Lower(object.name)) > 0;
  } else {
    Statement& s = conn_.Cached("SELECT count(*) FROM sqlite_schema WHERE name = ? COLLATE NOCASE");
    s.Bind(1, object.name);
    taken = count(s) > 0;
  }
  if (taken) Fail("Cannot make " + what + ": an object of that name exists already.", err::kObjectExists);
  MakeDeferredIndexes("");
  CallScope scope(*this, true);
  // The rows the text adds come after every row there is now (SQLite gives
  // a new schema row the next rowid), so what it made is found among them
  // without reading the whole schema.
  const int64_t last = conn_.QueryInt("SELECT coalesce(max(rowid), 0) FROM sqlite_schema");
  StoredSchemaText text = CheckStoredSchemaText(conn_.Get(), object.sql, *kind);
  if (text.Refused())
    Fail("Cannot make " + what + ": " + text.refusal + "; nothing of it was run.", err::kInvalidStatement);
  if (std::optional<std::string> error = text.Run()) Fail("Cannot make " + what + ": " + *error + ".");
  // IF NOT EXISTS, or a text naming another object, would leave the named
  // one missing: the savepoint takes back what the text made. (No object
  // of the name was there before, so one there now is new.)
  {
    Statement& s = conn_.Cached("SELECT count(*) FROM sqlite_schema WHERE rowid > ? AND name = ? AND type = ?");
    s.Bind(1, last);
    s.Bind(2, object.name);
    s.Bind(3, object.type);
    if (count(s) == 0) Fail("Cannot make " + what + ": its text makes another object.", err::kInvalidStatement);
  }
  if (reload) Load();
  scope.Commit();
  if (names) {
    Statement& s = conn_.Cached("SELECT name FROM sqlite_schema WHERE rowid > ?");
    s.Bind(1, last);
    while (s.Step()) names->insert(Lower(s.Text(0)));
    s.Reset();
  }
}

namespace {

// The affinity SQLite gives a column of this declared type, as the type
// name of a scratch column.
const char* AffinityOf(const std::string& declaredType) {
  const std::string t = Lower(declaredType);
  if (t.find("int") != std::string::npos) return "INTEGER";
  if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos || t.find("text") != std::string::npos)
    return "TEXT";
  if (t.empty() || t.find("blob") != std::string::npos) return "BLOB";
  if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos || t.find("doub") != std::string::npos)
    return "REAL";
  return "NUMERIC";
}

// True when a default is made of literals and operators only, so that it
// gives the same value every time it is evaluated (no function, no
// CURRENT_TIME and the like, no name).
bool IsLiteralDefault(const std::string& sqlDefault) {
  for (const Token& t : Tokenize(sqlDefault)) {
    if (t.kind == TokenKind::End) return true;
    if (t.kind == TokenKind::Number || t.kind == TokenKind::String || t.kind == TokenKind::Blob) continue;
    if (t.kind == TokenKind::Punct && !t.IsPunct(';')) continue;
    if (t.Is("NULL") || t.Is("TRUE") || t.Is("FALSE") || t.Is("NOT") || t.Is("AND") || t.Is("OR") || t.Is("IS"))
      continue;
    return false;
  }
  return true;
}

// Evaluates column defaults in a scratch in-memory database, in a column of
// the given affinity: the values stored, each as quote() shows it (which
// tells 1, 1.0 and '1' apart). Empty when SQLite refuses any of them. Values
// are limited to 64 KiB, so a default that would build a huge value fails.
std::vector<std::string> StoredDefaults(const char* affinity, const std::vector<std::string>& defaults) {
  static thread_local Connection scratch = [] {
    Connection c(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    sqlite3_limit(c.Get(), SQLITE_LIMIT_LENGTH, 1 << 16);
    return c;
  }();
  for (const std::string& d : defaults)
    if (!IsEnclosableExpression(d)) return {};
  std::string create = "CREATE TABLE probe (", select = "SELECT ";
  for (size_t k = 0; k < defaults.size(); ++k) {
    std::string column = "c" + std::to_string(k);
    create += (k ? ", " : "") + column + " " + affinity + " DEFAULT (" + defaults[k] + ")";
    select += (k ? ", quote(" : "quote(") + column + ")";
  }
  std::vector<std::string> values;
  try {
    Savepoint probe(scratch, "probe_stored");
    scratch.Exec(create + ")");
    scratch.Exec("INSERT INTO probe DEFAULT VALUES");
    Statement s(scratch.Get(), select + " FROM probe");
    if (s.Step())
      for (size_t k = 0; k < defaults.size(); ++k) values.push_back(s.Text(static_cast<int>(k)));
    probe.Rollback();
  } catch (const ole::EOleException&) {
    values.clear();
  }
  return values;
}

}  // namespace

// A default another tool wrote is SQLite's text, while a DefaultValue is
// read as a Jet expression when a database is made from it (DefaultSql).
// The text shown is the first of these that makes a column default SQLite
// evaluates exactly as the one in the file, so that a database created
// from an unedited import stores the same values:
//  1. SQLite's text with a string literal shown in double quotes ('none'
//     as "none"), the form of the original engine;
//  2. SQLite's text as it is (text in a number or binary column, where Jet
//     would convert it another way);
//  3. for a default of literals only, the value the column stores, written
//     as a literal (TRUE, which Jet reads as -1, as 1; 1.0 in a text column
//     as "1.0").
// "The same" means the same text (a default that DefaultSql writes as it
// is), or, for literals only, the same stored value and type. When none
// fits, the first is shown (DefaultSql then writes what Jet makes of it, or
// keeps it in the catalogue with a note).
std::string DbCore::ForeignDefaultText(int32_t type, const std::string& declaredType, const std::string& text) const {
  // DEFAULT "x": in a default SQLite reads a name in double quotes as text
  // (it cannot be a column), so it is the string 'x'.
  std::string sqlDefault = text;
  std::vector<Token> tokens = Tokenize(text);
  if (tokens.size() == 2 && tokens[0].kind == TokenKind::Quoted && tokens[0].text.front() == '"') {
    sqlDefault = "'";
    for (char c : tokens[0].value) sqlDefault += c == '\'' ? std::string("''") : std::string(1, c);
    sqlDefault += "'";
  }
  const std::string shown = DefaultFromSql(sqlDefault);
  if (shown.empty()) return shown;  // DEFAULT NULL is no default
  const char* affinity = AffinityOf(declaredType);
  auto sqlFor = [&](const std::string& candidate) {
    FieldModel probe;
    probe.type = type;
    probe.defaultValue = candidate;
    return DefaultSql(probe);
  };
  auto sameText = [&](const std::optional<std::string>& sql) {
    return sql && (*sql == sqlDefault || *sql == "(" + sqlDefault + ")");
  };
  // Most defaults come back as they are: no evaluation needed.
  if (sameText(sqlFor(shown))) return shown;
  const bool literal = IsLiteralDefault(sqlDefault);
  std::optional<std::string> stored;
  if (literal) {
    std::vector<std::string> v = StoredDefaults(affinity, {sqlDefault});
    if (v.empty()) return shown;
    stored = v[0];
  }
  std::vector<std::string> candidates = {shown, sqlDefault};
  if (stored) {
    candidates.push_back(DefaultFromSql(*stored));
    // The value in a CAST to its own storage class (which leaves it as it
    // is): Jet has no CAST, so SQLite reads it as it is (a 1 in a Boolean
    // column, which Jet would store as -1).
    const std::string& v = *stored;
    const char* storageClass = v.rfind("X'", 0) == 0                           ? "BLOB"
                               : v.front() == '\''                             ? "TEXT"
                               : v.find_first_of(".eEnN") != std::string::npos ? "REAL"
                                                                               : "INTEGER";
    if (v != "NULL") candidates.push_back("CAST(" + v + " AS " + storageClass + ")");
  }
  for (const std::string& candidate : candidates) {
    std::optional<std::string> sql = sqlFor(candidate);
    if (!sql) continue;
    if (sameText(sql)) return candidate;
    if (!literal) continue;
    std::vector<std::string> v = StoredDefaults(affinity, {*sql});
    if (!v.empty() && v[0] == *stored) return candidate;
  }
  return shown;
}

void DbCore::AddCatalogueModels() {
  // The catalogue tables are tables like any other: show them, without
  // touching the models (and handles) of the other objects.
  std::vector<SchemaRow> rows;
  {
    Statement s(conn_.Get(), "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid");
    while (s.Step()) rows.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
  }
  CatalogueData none;
  PragmaStatements pragmas(conn_.Get());
  const IndexRowsByTable indexRows = GroupIndexRows(rows);
  static const std::vector<const SchemaRow*> kNoIndexRows;
  for (const SchemaRow& row : rows) {
    if (row.type != "table" || !IsSystemTableName(row.name) || FindTable(row.name)) continue;
    auto own = indexRows.find(Lower(row.name));
    const std::vector<const SchemaRow*>& ownIndexRows = own == indexRows.end() ? kNoIndexRows : own->second;
    AddTableModel(BuildTable(*ReadTableFacts(pragmas, row, ownIndexRows), row, ownIndexRows, none));
  }
}

}  // namespace sqlite_engine
