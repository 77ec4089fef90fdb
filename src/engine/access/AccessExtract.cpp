#include "engine/access/AccessExtract.h"

#include <fcntl.h>
#include <mdbtools.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "engine/Backends.h"
#include "engine/access/AccessEngine.h"
#include "platform/ole/OleErrors.h"

namespace access_engine::extract {

using nlohmann::json;

int RawRows::Column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

std::optional<std::string> RawRows::Get(size_t row, int column) const {
  if (column < 0 || row >= rows.size() || static_cast<size_t>(column) >= rows[row].size()) return std::nullopt;
  return rows[row][static_cast<size_t>(column)];
}

namespace {

// Limits that keep a damaged catalogue from growing the document without
// end; real files stay far below them.
constexpr size_t kMaxCatalogueRows = 2'000'000;
constexpr int kMaxTdefPages = 512;
constexpr size_t kBindSize = 120 * 1024;  // longest text value read (a query's SQL); kept under malloc's mmap
                                          // threshold, since mdbtools allocates this much per value read
constexpr size_t kMaxDocument = 512u * 1024 * 1024;

std::string ToHex(const void* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < len; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0xF];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  if (hex.size() % 2) throw std::runtime_error("odd hex length");
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad hex digit");
  };
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(nib(hex[2 * i]) << 4 | nib(hex[2 * i + 1]));
  return out;
}

struct MdbCloser {
  void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableCloser {
  void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
using MdbPtr = std::unique_ptr<MdbHandle, MdbCloser>;
using TablePtr = std::unique_ptr<MdbTableDef, TableCloser>;

MdbCatalogEntry* FindTable(MdbHandle* mdb, const char* name) {
  if (!mdb->catalog) return nullptr;
  for (unsigned i = 0; i < mdb->catalog->len; ++i) {
    auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (e->object_type == MDB_TABLE && std::strcmp(e->object_name, name) == 0) return e;
  }
  return nullptr;
}

// Reads the wanted columns of a catalogue table. Columns in `raw` are long
// binary values read whole. A missing table gives no columns and no rows.
json ReadRows(MdbHandle* mdb, const char* tableName, const std::vector<std::string>& wanted,
              const std::set<std::string>& raw) {
  json out = {{"columns", json::array()}, {"rows", json::array()}};
  MdbCatalogEntry* entry = FindTable(mdb, tableName);
  if (!entry) return out;
  TablePtr table(mdb_read_table(entry));
  if (!table) throw std::runtime_error(std::string("cannot read the definition of ") + tableName);
  if (!mdb_read_columns(table.get())) throw std::runtime_error(std::string("cannot read the columns of ") + tableName);
  struct Bound {
    std::string name;
    MdbColumn* column;
    int position;  // 1-based position in the table's column list
    std::vector<char> buffer;
    int length = 0;
    bool raw;
  };
  std::vector<Bound> bound;
  bound.reserve(wanted.size());
  for (const auto& name : wanted) {
    for (unsigned i = 0; i < table->num_cols && i < table->columns->len; ++i) {
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
      if (name == col->name) {
        bound.push_back(
            Bound{name, col, static_cast<int>(i) + 1, std::vector<char>(kBindSize + 1, '\0'), 0, raw.count(name) > 0});
        break;
      }
    }
  }
  mdb_rewind_table(table.get());
  for (size_t i = 0; i < bound.size(); ++i) {
    out["columns"].push_back(bound[i].name);
    if (mdb_bind_column(table.get(), bound[i].position, bound[i].buffer.data(), &bound[i].length) == -1)
      throw std::runtime_error(std::string("cannot bind a column of ") + tableName);
  }
  size_t count = 0;
  while (mdb_fetch_row(table.get())) {
    if (++count > kMaxCatalogueRows) throw std::runtime_error(std::string("too many rows in ") + tableName);
    json row = json::array();
    for (auto& b : bound) {
      if (b.length <= 0) {
        row.push_back(nullptr);
      } else if (b.raw) {
        size_t size = 0;
        void* data = mdb_ole_read_full(mdb, b.column, &size);
        row.push_back(data ? ToHex(data, size) : std::string());
        free(data);
      } else {
        size_t len = std::min(static_cast<size_t>(b.length), kBindSize);
        row.push_back(std::string(b.buffer.data(), strnlen(b.buffer.data(), len)));
      }
    }
    out["rows"].push_back(std::move(row));
  }
  return out;
}

// The definition pages of a table: the first page whole, each continuation
// page from byte 8 on (the layout mdbtools and Access use).
std::string ReadTableDefPages(MdbHandle* mdb, uint32_t firstPage) {
  std::string out;
  std::set<uint32_t> seen;
  uint32_t page = firstPage;
  const size_t pageSize = static_cast<size_t>(mdb->fmt->pg_size);
  while (page != 0) {
    if (!seen.insert(page).second) throw std::runtime_error("table definition pages form a loop");
    if (static_cast<int>(seen.size()) > kMaxTdefPages) throw std::runtime_error("table definition too long");
    if (mdb_read_pg(mdb, page) != static_cast<ssize_t>(pageSize))
      throw std::runtime_error("table definition page " + std::to_string(page) + " cannot be read");
    if (mdb->pg_buf[0] != 0x02)
      throw std::runtime_error("page " + std::to_string(page) + " is not a table definition page");
    const char* buf = reinterpret_cast<const char*>(mdb->pg_buf);
    if (out.empty())
      out.append(buf, pageSize);
    else
      out.append(buf + 8, pageSize - 8);
    page = static_cast<uint32_t>(mdb_get_int32(mdb->pg_buf, 4));
  }
  return out;
}

}  // namespace

std::string ExtractSchemaJson(const std::string& fileName, bool salvage) {
  MdbPtr mdb(mdb_open(fileName.c_str(), MDB_NOFLAGS));
  if (!mdb) throw std::runtime_error("mdbtools cannot open it as an Access database");
  mdb_set_bind_size(mdb.get(), kBindSize);
  if (!mdb_read_catalog(mdb.get(), MDB_ANY)) throw std::runtime_error("its catalogue (MSysObjects) cannot be read");
  json doc;
  doc["version"] = mdb->f->jet_version;
  doc["codePage"] = mdb->f->code_page;
  doc["langId"] = mdb->f->lang_id;
  doc["objects"] =
      ReadRows(mdb.get(), "MSysObjects", {"Id", "ParentId", "Name", "Type", "Flags", "LvProp"}, {"LvProp"});
  if (doc["objects"]["columns"].size() < 5) throw std::runtime_error("its catalogue (MSysObjects) lacks columns");
  doc["catalogues"]["MSysRelationships"] = ReadRows(mdb.get(), "MSysRelationships",
                                                    {"szRelationship", "grbit", "ccolumn", "icolumn", "szObject",
                                                     "szColumn", "szReferencedObject", "szReferencedColumn"},
                                                    {});
  doc["catalogues"]["MSysQueries"] = ReadRows(
      mdb.get(), "MSysQueries", {"ObjectId", "Attribute", "Order", "Name1", "Name2", "Expression", "Flag"}, {"Order"});
  doc["catalogues"]["MSysComplexColumns"] = ReadRows(
      mdb.get(), "MSysComplexColumns", {"ColumnName", "ComplexID", "ComplexTypeObjectID", "ConceptualTableID"}, {});

  // Table definitions, read straight from their pages: the object Id's low
  // 24 bits are the first definition page.
  json tdefs = json::object();
  const json& objects = doc["objects"];
  auto column = [&](const char* name) {
    const json& cols = objects["columns"];
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i] == name) return i;
    throw std::runtime_error(std::string("its catalogue (MSysObjects) has no column ") + name);
  };
  const size_t idCol = column("Id"), nameCol = column("Name"), typeCol = column("Type");
  for (const auto& row : objects["rows"]) {
    if (!row[idCol].is_string() || !row[typeCol].is_string() || row[typeCol].get<std::string>() != "1") continue;
    int32_t id = static_cast<int32_t>(std::stol(row[idCol].get<std::string>()));
    uint32_t page = static_cast<uint32_t>(id) & 0x00FFFFFFu;
    std::string name = row[nameCol].is_string() ? row[nameCol].get<std::string>() : std::string();
    try {
      std::string pages = ReadTableDefPages(mdb.get(), page);
      tdefs[std::to_string(id)] = ToHex(pages.data(), pages.size());
    } catch (const std::exception& e) {
      if (!salvage) throw std::runtime_error("table '" + name + "': " + e.what());
      doc["damagedDefs"][std::to_string(id)] = e.what();
    }
  }
  doc["tableDefs"] = std::move(tdefs);
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

RawRows RowsFromJson(const json& j, const std::set<std::string>& raw) {
  RawRows out;
  for (const auto& c : j.at("columns")) out.columns.push_back(c.get<std::string>());
  std::vector<bool> isRaw;
  for (const auto& c : out.columns) isRaw.push_back(raw.count(c) > 0);
  for (const auto& r : j.at("rows")) {
    if (r.size() != out.columns.size()) throw std::runtime_error("a row has the wrong number of values");
    std::vector<std::optional<std::string>> row;
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i].is_null())
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(isRaw[i] ? FromHex(r[i].get<std::string>()) : r[i].get<std::string>());
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace

RawSchema ParseSchemaJson(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception&) {
    throw std::runtime_error("the reader's output is incomplete");
  }
  try {
    if (doc.contains("error")) throw std::runtime_error(doc["error"].get<std::string>());
    RawSchema s;
    s.version = doc.at("version").get<int>();
    s.codePage = doc.at("codePage").get<int>();
    s.langId = doc.at("langId").get<int>();
    s.objects = RowsFromJson(doc.at("objects"), {"LvProp"});
    for (const auto& [key, value] : doc.at("tableDefs").items())
      s.tableDefs[static_cast<int32_t>(std::stol(key))] = FromHex(value.get<std::string>());
    if (doc.contains("damagedDefs"))
      for (const auto& [key, value] : doc.at("damagedDefs").items())
        s.damagedDefs[static_cast<int32_t>(std::stol(key))] = value.get<std::string>();
    for (const auto& [key, value] : doc.at("catalogues").items()) s.catalogues[key] = RowsFromJson(value, {"Order"});
    return s;
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("the reader's output is malformed: ") + e.what());
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("the reader's output is malformed");
  } catch (const std::out_of_range&) {
    throw std::runtime_error("the reader's output is malformed");
  }
}

int SetUpReaderChild(int out, pid_t parent) {
  // The reader ends with the process that started it, even one killed
  // outright (it would otherwise read on, or sit in a loop of mdbtools on a
  // damaged file, with nobody to collect it). A parent gone before the
  // request took effect shows as a changed parent.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) kill(getpid(), SIGKILL);
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);  // mdbtools reports its troubles on stderr
    if (devnull > STDERR_FILENO) close(devnull);
  }
  // Keep only the pipe (as descriptor 3): a reader started from another
  // thread must not hold this one's pipe open, nor this one another's.
  if (out != 3) {
    dup2(out, 3);
    out = 3;
  }
  close_range(4, ~0U, 0);
  return out;
}

void LoadReaderLibrary() {
  unsigned char bytes[4] = {};
  (void)mdb_get_int32(bytes, 0);  // any call loads it; this one reads only the bytes given
}

namespace {

[[noreturn]] void Damaged(const std::string& fileName, const std::string& why) {
  throw ole::EOleException("Cannot read Access file '" + fileName + "': " + why + ".", kAccessErrorSource, 0,
                           ole::ErrorKind::IO);
}

void WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

// The child: reads the file with mdbtools, writes the document, and leaves
// with _exit so that none of the parent's exit handlers run twice.
[[noreturn]] void RunChild(const std::string& fileName, int out, std::chrono::milliseconds timeout, pid_t parent) {
  out = SetUpReaderChild(out, parent);
  rlimit cpu{};
  cpu.rlim_cur = cpu.rlim_max = static_cast<rlim_t>(timeout.count() / 1000 + 2);
  setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
  // Address space cap against runaway allocations (not with the address
  // sanitizer, whose shadow memory needs a huge reservation).
  rlimit as{};
  as.rlim_cur = as.rlim_max = static_cast<rlim_t>(4) << 30;
  setrlimit(RLIMIT_AS, &as);
#endif
  std::string doc;
  try {
    // The child is a copy of the calling thread: a salvaging read there
    // salvages here.
    doc = ExtractSchemaJson(fileName, engine::Salvaging());
  } catch (const std::exception& e) {
    doc = json{{"error", e.what()}}.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    doc = R"({"error":"the reader failed"})";
  }
  WriteAll(out, doc);
  close(out);
  _exit(0);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Waits for the child to end; kills it when the deadline passes first.
// Returns the wait status, or -1 when it could not be collected.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    usleep(200);
  }
}

}  // namespace

RawSchema ReadRawSchema(const std::string& fileName, std::chrono::milliseconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Damaged(fileName, std::string("cannot start its reader: ") + std::strerror(errno));
  Fd readEnd{fds[0]};
  Fd writeEnd{fds[1]};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  try {
    LoadReaderLibrary();
  } catch (const std::exception& e) {
    Damaged(fileName, e.what());
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) Damaged(fileName, std::string("cannot start its reader: ") + std::strerror(errno));
  if (pid == 0) RunChild(fileName, writeEnd.fd, timeout, parent);
  close(writeEnd.fd);
  writeEnd.fd = -1;

  std::string doc;
  bool timedOut = false, tooLarge = false;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{readEnd.fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = read(readEnd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of the document (or the child died)
    doc.append(buf, static_cast<size_t>(n));
    if (doc.size() > kMaxDocument) {
      tooLarge = true;
      break;
    }
  }
  if (timedOut || tooLarge) {
    kill(pid, SIGKILL);
    Reap(pid, std::chrono::steady_clock::now());
    if (timedOut)
      Damaged(fileName, "reading its schema did not finish within " + std::to_string(timeout.count()) +
                            " ms; the file is damaged");
    Damaged(fileName, "its catalogue is impossibly large; the file is damaged");
  }
  int status = Reap(pid, deadline + std::chrono::seconds(1));
  if (status != -1 && WIFSIGNALED(status))
    Damaged(fileName,
            std::string("the file is damaged (its reader stopped on signal ") + strsignal(WTERMSIG(status)) + ")");
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
    Damaged(fileName, "the file is damaged (its reader failed)");
  try {
    return ParseSchemaJson(doc);
  } catch (const std::exception& e) {
    Damaged(fileName, std::string("the file is damaged or not an Access database: ") + e.what());
  }
}

}  // namespace access_engine::extract
