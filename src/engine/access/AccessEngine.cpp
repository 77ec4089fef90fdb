#include "engine/access/AccessEngine.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/access/AccessExtract.h"
#include "engine/access/AccessModel.h"
#include "engine/access/writer/AccessTarget.h"
#include "engine/sqlite/ErrorNumbers.h"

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

void SetReadTimeout(std::chrono::milliseconds timeout) { g_timeoutMs = timeout.count(); }
std::chrono::milliseconds GetReadTimeout() { return std::chrono::milliseconds(g_timeoutMs.load()); }

bool IsAccessFile(const std::string& fileName) {
  if (!IsRegularFile(fileName)) return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  unsigned char head[0x18] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() != static_cast<std::streamsize>(sizeof head)) return false;
  if (head[0] != 0x00 || head[1] != 0x01 || head[2] != 0x00 || head[3] != 0x00) return false;
  // The signature and its terminating zero, then the version byte at 0x14.
  const char* sig = reinterpret_cast<const char*>(head + 4);
  unsigned version = head[0x14];
  if (std::memcmp(sig, kJetSignature, sizeof kJetSignature) == 0) return version <= 1;
  if (std::memcmp(sig, kAceSignature, sizeof kAceSignature) == 0) return version >= 2 && version <= 6;
  return false;
}

engine::Backend MakeBackend() {
  engine::Backend b;
  b.name = "Access";
  b.errorSource = "DAO.Workspace";
  b.ownsFile = IsAccessFile;
  // Read-only: the database has no transactions to join.
  b.open = [](const std::string& name, bool, bool) {
    engine::OpenedDatabase out;
    out.database = OpenAccessDatabase(name);
    return out;
  };
  // A new .mdb is an Access file: the component builds it as a scratch
  // SQLite database (the description, the Script, a transfer's rows, all
  // by the SQLite engine's code) and the Jet 4 writer writes that whole
  // once the operation succeeded. The engine itself opens no empty Access
  // file to build in.
  b.extensions = {".mdb", ".accdb"};
  b.buildsWith = "SQLite";
  b.fileNoun = "Access file";
  b.onlyLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";
  b.onlyLocaleName = "General order (dbLangGeneral)";
  b.checkNew = access_writer::CheckAccessTarget;
  b.writeFrom = [](const std::string& built, const std::string& target, const engine::ConvertOptions& options) {
    access_writer::AccessCopyOptions write;
    write.replace = options.replace;
    write.refuseLoss = options.refuseLoss;
    write.trial = options.trial;
    write.note = options.note;
    write.keepFrom = options.keepFrom;
    access_writer::WriteAccessFromSqlite(built, target, write);
  };
  b.create = [](const std::string& name, const std::string&, int32_t) -> engine::OpenedDatabase {
    throw ole::EOleException("Cannot create '" + name +
                                 "': an Access file is written whole by the component's create or transfer, "
                                 "not built in place through the engine.",
                             "DAO.Workspace");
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
                             "DAO.Workspace");
  }
  if (!IsAccessFile(fileName))
    throw ole::EOleException("Unrecognized database format '" + fileName + "'.", "DAO.Workspace");
  extract::RawSchema raw = extract::ReadRawSchema(fileName, GetReadTimeout());
  return BuildDatabase(raw, fileName);
}

}  // namespace access_engine
