#include "engine/access/AccessEngine.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <utility>

#include "engine/access/AccessExtract.h"
#include "engine/access/AccessModel.h"
#include "engine/access/writer/AccessTarget.h"
#include "engine/sqlite/ErrorNumbers.h"
#include "engine/sqlite/SqliteEngine.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/FileChecks.h"

namespace access_engine {

namespace {
std::atomic<int64_t> g_timeoutMs{30000};

constexpr char kJetSignature[] = "Standard Jet DB";
constexpr char kAceSignature[] = "Standard ACE DB";

// Only regular files are read: a FIFO or device could block the reader.
bool IsRegularFile(const std::string& fileName) {
  struct stat st {};
  return stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

namespace {
// The calling thread's salvage report, as SQLite's repair keeps its own.
std::optional<sqlite_engine::RepairReport>& SalvageReport() {
  thread_local std::optional<sqlite_engine::RepairReport> report;
  return report;
}
sqlite_engine::RepairReport& OpenReport() {
  auto& report = SalvageReport();
  if (!report) report.emplace();
  return *report;
}
// The tables the report names as left out, in lower case.
std::set<std::string>& LostTables() {
  thread_local std::set<std::string> lost;
  return lost;
}
}  // namespace

void NoteSalvagedTable(const std::string& table, int64_t rows, int64_t pagesDamaged, int64_t rowsLost,
                       int64_t valuesLost) {
  sqlite_engine::RepairReport& report = OpenReport();
  auto it = std::find_if(report.tables.begin(), report.tables.end(),
                         [&](const sqlite_engine::RepairTableReport& t) { return t.name == table; });
  if (it == report.tables.end()) it = report.tables.insert(report.tables.end(), sqlite_engine::RepairTableReport{});
  *it = {};
  it->name = table;
  it->rowsRecovered = rows;
  it->pagesDamaged = pagesDamaged;
  it->cellsLost = rowsLost;
  it->valuesLost = valuesLost;
}

void NoteSalvage(const std::string& note, const std::string& lostTable) {
  sqlite_engine::RepairReport& report = OpenReport();
  if (!lostTable.empty() && !LostTables().insert(vcl::LowerCase(lostTable)).second) return;
  if (std::find(report.notes.begin(), report.notes.end(), note) != report.notes.end()) return;
  report.notes.push_back(note);
  if (!lostTable.empty()) ++report.tablesWithLoss;
}

bool LostInSalvage(const std::string& table) { return LostTables().count(vcl::LowerCase(table)) > 0; }

void SetReadTimeout(std::chrono::milliseconds timeout) { g_timeoutMs = timeout.count(); }
std::chrono::milliseconds GetReadTimeout() { return std::chrono::milliseconds(g_timeoutMs.load()); }

bool IsAccessFile(const std::string& fileName) {
  if (!IsRegularFile(fileName)) return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  unsigned char head[0x18] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A file shorter than 24 bytes cannot hold the version byte and is refused here.
  if (in.gcount() != static_cast<std::streamsize>(sizeof head)) return false;
  if (head[0] != 0x00 || head[1] != 0x01 || head[2] != 0x00 || head[3] != 0x00) return false;
  // The signature and its terminating zero, then the version byte at 0x14.
  const char* sig = reinterpret_cast<const char*>(head + 4);
  unsigned version = head[0x14];
  // The sizeof counts the terminating zero, so 16 bytes are compared, offsets 4 to 19, right up to
  // the version byte at 20.
  if (std::memcmp(sig, kJetSignature, sizeof kJetSignature) == 0) return version <= 1;
  if (std::memcmp(sig, kAceSignature, sizeof kAceSignature) == 0) return version >= 2 && version <= 6;
  return false;
}

engine::Backend MakeBackend() {
  engine::Backend b;
  b.name = "Access";
  b.errorSource = kAccessErrorSource;
  b.ownsFile = IsAccessFile;
  // Read-only: the database has no transactions to join.
  b.open = [](const std::string& name, bool, bool) {
    engine::OpenedDatabase out;
    out.database = OpenAccessDatabase(name);
    return out;
  };
  // A new .mdb or .accdb is an Access file: the component builds it as a
  // scratch SQLite database (the description, the Script, a transfer's
  // rows, all by the SQLite engine's code) and the writer writes that whole
  // (Jet 4 for .mdb, ACE 12 for .accdb)
  // once the operation succeeded. The engine itself opens no empty Access
  // file to build in.
  b.extensions = {".mdb", ".accdb"};
  b.buildsWith = "SQLite";
  b.fileNoun = "Access file";
  b.onlyLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";
  b.onlyLocaleName = "General order (dbLangGeneral)";
  b.writeFrom = [](const std::string& built, const std::string& target, const engine::ConvertOptions& options) {
    access_writer::AccessCopyOptions write;
    write.replace = options.replace;
    write.refuseLoss = options.refuseLoss;
    write.trial = options.trial;
    write.kindOf = options.kindOf;
    write.note = options.note;
    write.keepFrom = options.keepFrom;
    write.queriesFrom = options.queriesFrom;
    access_writer::WriteAccessFromSqlite(built, target, write);
  };
  // An existing file kept up is written anew as a file of its own kind:
  // an Access 2013 or later file, which would become an Access 2010 one,
  // and an Access 97 (Jet 3) one, which would become an Access 2000 file,
  // are refused. Jet 4, ACE 12 and ACE 14 files keep their kind.
  b.checkRewrite = [](const std::string& path, const std::string& command) {
    // The file is an output too: not a read-only file, not a device.
    vcl::CheckOutputPath(path);
    if (access_writer::IsNewerAceFile(path))
      throw vcl::Exception("Cannot " + command + " \"" + engine::DisplayName(path) +
                           "\": it is an Access 2013 or later file, and this program writes Access 2000-2003 (Jet "
                           "4), Access 2007 (ACE 12) and Access 2010 (ACE 14) files only; transfer it into a new "
                           ".accdb to make an Access 2007 copy. Nothing was changed.");
    if (access_writer::IsJet3File(path))
      throw vcl::Exception("Cannot " + command + " \"" + engine::DisplayName(path) +
                           "\": it is an Access 97 (Jet 3) file, and this program writes Access 2000-2003 (Jet 4), "
                           "Access 2007 (ACE 12) and Access 2010 (ACE 14) files only; transfer it into a new .mdb "
                           "to make a Jet 4 copy. Nothing was changed.");
  };
  b.unwritable = access_writer::AccessLosses;
  b.carryOver = access_writer::KeepAutonumberCounters;
  b.create = [](const std::string& name, const std::string&, int32_t) -> engine::OpenedDatabase {
    throw ole::EOleException("Cannot create '" + name +
                                 "': an Access file is written whole by the component's create or transfer, "
                                 "not built in place through the engine.",
                             kAccessErrorSource);
  };
  // The report of a repair's salvaging read: tables in the order they were
  // read, then the notes and the total, in the words of SQLite's repair.
  b.takeRepairReport = []() -> std::optional<std::string> {
    std::optional<sqlite_engine::RepairReport> report = std::exchange(SalvageReport(), std::nullopt);
    LostTables().clear();
    if (!report) return std::nullopt;
    for (const auto& t : report->tables) {
      report->rowsRecovered += t.rowsRecovered;
      if (t.HasLoss()) ++report->tablesWithLoss;
    }
    return sqlite_engine::FormatRepairReport(*report);
  };
  b.refusal = "Access files are read-only to this engine.";
  b.refusalCode = sqlite_engine::err::kReadOnly;
  return b;
}

dao::Ref<dao::Database> OpenAccessDatabase(const std::string& fileName) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && !std::ifstream(fileName, std::ios::binary))) {
    int err = errno;
    throw ole::EOleException("Could not find file '" + fileName + "'" +
                                 (err && err != ENOENT ? std::string(" (") + std::strerror(err) + ")" : "") + ".",
                             kAccessErrorSource, sqlite_engine::err::kFileNotFound,
                             sqlite_engine::err::KindOfEngineNumber(sqlite_engine::err::kFileNotFound));
  }
  if (!IsAccessFile(fileName))
    throw ole::EOleException("Unrecognized database format '" + fileName + "'.", kAccessErrorSource, 0,
                             ole::ErrorKind::IO);
  extract::RawSchema raw = extract::ReadRawSchema(fileName, GetReadTimeout());
  return BuildDatabase(raw, fileName);
}

}  // namespace access_engine
