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
#include <set>
#include <stdexcept>

#include "engine/Backends.h"
#include "engine/access/AccessEngine.h"
#include "platform/ole/OleErrors.h"

namespace access_engine::extract {

// The comparison is exact, including letter case, and the first match wins.
int RawRows::Column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

std::optional<std::string> RawRows::Get(size_t row, int column) const {
  // The negative test comes first so that the -1 of a missing column is never cast to a huge
  // index.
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

// The document the child writes: binary, every value length-prefixed,
// little-endian. "SRS1", then a status byte (0: a schema follows; 1: an
// error message follows), the schema's parts, and "END!" so that a
// document cut short anywhere is refused:
//
//   u32 version, u32 codePage, u32 langId
//   rows    objects
//   u32 n, n x (string name, rows)          catalogues
//   u32 n, n x (u32 id, string pages)       table definitions
//   u32 n, n x (u32 id, string why)         damaged definitions
//
// where rows = u32 columns, each a string, u32 rows, each value a byte
// (0 absent, 1 present) and, when present, a string; string = u32 length
// and its bytes.
constexpr char kMagic[4] = {'S', 'R', 'S', '1'};
constexpr char kTrailer[4] = {'E', 'N', 'D', '!'};
constexpr unsigned char kSchema = 0, kError = 1;

class Writer {
 public:
  void Reserve(size_t n) { out_.reserve(n); }
  void Bytes(const char* data, size_t len) { out_.append(data, len); }
  void U8(unsigned char v) { out_.push_back(static_cast<char>(v)); }
  void U32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out_.append(b, 4);
  }
  void Str(std::string_view v) {
    if (v.size() > UINT32_MAX) throw std::runtime_error("a value is impossibly long");
    U32(static_cast<uint32_t>(v.size()));
    out_.append(v);
  }
  void Rows(const RawRows& r) {
    U32(static_cast<uint32_t>(r.columns.size()));
    for (const auto& c : r.columns) Str(c);
    U32(static_cast<uint32_t>(r.rows.size()));
    for (const auto& row : r.rows)
      for (const auto& v : row) {
        U8(v ? 1 : 0);
        if (v) Str(*v);
      }
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  [[noreturn]] static void Short() { throw std::runtime_error("the reader's output is incomplete"); }
  [[noreturn]] static void Malformed() { throw std::runtime_error("the reader's output is malformed"); }
  size_t Left() const { return in_.size() - at_; }
  std::string_view Bytes(size_t len) {
    if (len > Left()) Short();
    std::string_view v = in_.substr(at_, len);
    at_ += len;
    return v;
  }
  unsigned char U8() { return static_cast<unsigned char>(Bytes(1)[0]); }
  uint32_t U32() {
    std::string_view b = Bytes(4);
    return static_cast<uint32_t>(static_cast<unsigned char>(b[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[3])) << 24;
  }
  std::string Str() { return std::string(Bytes(U32())); }
  // A count of items each at least `least` bytes long: one the rest of
  // the document cannot hold is refused before anything is reserved.
  uint32_t Count(size_t least) {
    uint32_t n = U32();
    if (least > 0 && n > Left() / least) Short();
    return n;
  }
  RawRows Rows() {
    RawRows r;
    const uint32_t columns = Count(4);
    r.columns.reserve(columns);
    for (uint32_t i = 0; i < columns; ++i) r.columns.push_back(Str());
    const uint32_t rows = columns ? Count(columns) : U32();
    if (columns == 0 && rows != 0) Malformed();
    r.rows.reserve(rows);
    for (uint32_t i = 0; i < rows; ++i) {
      std::vector<std::optional<std::string>> row;
      row.reserve(columns);
      for (uint32_t c = 0; c < columns; ++c) {
        unsigned char present = U8();
        if (present > 1) Malformed();
        if (present)
          row.emplace_back(Str());
        else
          row.emplace_back(std::nullopt);
      }
      r.rows.push_back(std::move(row));
    }
    return r;
  }

 private:
  std::string_view in_;
  size_t at_ = 0;
};

// Text as mdbtools gives it, made valid UTF-8: a byte sequence that is not
// (a damaged name, say) becomes U+FFFD, each maximal ill-formed part once,
// so the parent never holds text it cannot show or store.
std::string ValidUtf8(std::string text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) return text;
  std::string out(text, 0, i);
  static const char kReplacement[] = "\xEF\xBF\xBD";
  const size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < n; ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
    }
    if (j == need + 1) {
      out.append(text, i, need + 1);
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

// These deleters release the mdbtools handles when one of the many checks below throws.
struct MdbCloser {
  void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableCloser {
  void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
using MdbPtr = std::unique_ptr<MdbHandle, MdbCloser>;
using TablePtr = std::unique_ptr<MdbTableDef, TableCloser>;

// Returns an entry owned by the handle's catalogue, which the caller must not free. The name must
// match exactly.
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
RawRows ReadRows(MdbHandle* mdb, const char* tableName, const std::vector<std::string>& wanted,
                 const std::set<std::string>& raw) {
  RawRows out;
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
    out.columns.push_back(bound[i].name);
    if (mdb_bind_column(table.get(), bound[i].position, bound[i].buffer.data(), &bound[i].length) == -1)
      throw std::runtime_error(std::string("cannot bind a column of ") + tableName);
  }
  size_t count = 0;
  while (mdb_fetch_row(table.get())) {
    if (++count > kMaxCatalogueRows) throw std::runtime_error(std::string("too many rows in ") + tableName);
    std::vector<std::optional<std::string>> row;
    row.reserve(bound.size());
    for (auto& b : bound) {
      if (b.length <= 0) {
        row.emplace_back(std::nullopt);
      } else if (b.raw) {
        size_t size = 0;
        void* data = mdb_ole_read_full(mdb, b.column, &size);
        row.emplace_back(data ? std::string(static_cast<const char*>(data), size) : std::string());
        free(data);
      } else {
        size_t len = std::min(static_cast<size_t>(b.length), kBindSize);
        row.emplace_back(ValidUtf8(std::string(b.buffer.data(), strnlen(b.buffer.data(), len))));
      }
    }
    out.rows.push_back(std::move(row));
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
    // A page number seen before means that the chain runs in a circle, and following it would
    // never end.
    if (!seen.insert(page).second) throw std::runtime_error("table definition pages form a loop");
    if (static_cast<int>(seen.size()) > kMaxTdefPages) throw std::runtime_error("table definition too long");
    if (mdb_read_pg(mdb, page) != static_cast<ssize_t>(pageSize))
      throw std::runtime_error("table definition page " + std::to_string(page) + " cannot be read");
    // Each page of the chain, continuations included, must carry the type byte 2; anything else
    // means the link led to a foreign page.
    if (mdb->pg_buf[0] != 0x02)
      throw std::runtime_error("page " + std::to_string(page) + " is not a table definition page");
    const char* buf = reinterpret_cast<const char*>(mdb->pg_buf);
    // Empty output marks the first page. With pages of 4096 bytes a chain of three gives 4096 +
    // 4088 + 4088 = 12272 bytes.
    if (out.empty())
      out.append(buf, pageSize);
    else
      out.append(buf + 8, pageSize - 8);
    // The next page number stands at offset 4, and zero ends the chain. It is taken before the
    // next read overwrites the page buffer.
    page = static_cast<uint32_t>(mdb_get_int32(mdb->pg_buf, 4));
  }
  return out;
}

}  // namespace

RawSchema ExtractSchema(const std::string& fileName, bool salvage) {
  MdbPtr mdb(mdb_open(fileName.c_str(), MDB_NOFLAGS));
  if (!mdb) throw std::runtime_error("mdbtools cannot open it as an Access database");
  mdb_set_bind_size(mdb.get(), kBindSize);
  if (!mdb_read_catalog(mdb.get(), MDB_ANY)) throw std::runtime_error("its catalogue (MSysObjects) cannot be read");
  RawSchema s;
  s.version = mdb->f->jet_version;
  s.codePage = mdb->f->code_page;
  s.langId = mdb->f->lang_id;
  s.objects = ReadRows(mdb.get(), "MSysObjects", {"Id", "ParentId", "Name", "Type", "Flags", "LvProp"}, {"LvProp"});
  if (s.objects.columns.size() < 5) throw std::runtime_error("its catalogue (MSysObjects) lacks columns");
  s.catalogues["MSysRelationships"] = ReadRows(mdb.get(), "MSysRelationships",
                                               {"szRelationship", "grbit", "ccolumn", "icolumn", "szObject", "szColumn",
                                                "szReferencedObject", "szReferencedColumn"},
                                               {});
  s.catalogues["MSysQueries"] = ReadRows(
      mdb.get(), "MSysQueries", {"ObjectId", "Attribute", "Order", "Name1", "Name2", "Expression", "Flag"}, {"Order"});
  s.catalogues["MSysComplexColumns"] = ReadRows(
      mdb.get(), "MSysComplexColumns", {"ColumnName", "ComplexID", "ComplexTypeObjectID", "ConceptualTableID"}, {});

  // Table definitions, read straight from their pages: the object Id's low
  // 24 bits are the first definition page.
  auto column = [&](const char* name) {
    int c = s.objects.Column(name);
    if (c < 0) throw std::runtime_error(std::string("its catalogue (MSysObjects) has no column ") + name);
    return c;
  };
  const int idCol = column("Id"), nameCol = column("Name"), typeCol = column("Type");
  for (size_t r = 0; r < s.objects.rows.size(); ++r) {
    std::optional<std::string> idText = s.objects.Get(r, idCol), type = s.objects.Get(r, typeCol);
    if (!idText || !type || *type != "1") continue;
    int32_t id = static_cast<int32_t>(std::stol(*idText));
    uint32_t page = static_cast<uint32_t>(id) & 0x00FFFFFFu;
    std::string name = s.objects.Get(r, nameCol).value_or(std::string());
    try {
      s.tableDefs[id] = ReadTableDefPages(mdb.get(), page);
    } catch (const std::exception& e) {
      if (!salvage) throw std::runtime_error("table '" + name + "': " + e.what());
      s.damagedDefs[id] = ValidUtf8(e.what());
    }
  }
  return s;
}

// The exact length of EncodeSchema's document, so that it is written into
// one buffer reserved once.
size_t EncodedSize(const RawSchema& s) {
  auto rows = [](const RawRows& r) {
    size_t n = 8;
    for (const auto& c : r.columns) n += 4 + c.size();
    for (const auto& row : r.rows)
      for (const auto& v : row) n += 1 + (v ? 4 + v->size() : 0);
    return n;
  };
  size_t n = sizeof kMagic + 1 + 12 + rows(s.objects) + 12 + sizeof kTrailer;
  for (const auto& [name, r] : s.catalogues) n += 4 + name.size() + rows(r);
  for (const auto& [id, pages] : s.tableDefs) n += 8 + pages.size();
  for (const auto& [id, why] : s.damagedDefs) n += 8 + why.size();
  return n;
}

std::string EncodeSchema(const RawSchema& s) {
  Writer w;
  w.Reserve(EncodedSize(s));
  w.Bytes(kMagic, sizeof kMagic);
  w.U8(kSchema);
  w.U32(static_cast<uint32_t>(s.version));
  w.U32(static_cast<uint32_t>(s.codePage));
  w.U32(static_cast<uint32_t>(s.langId));
  w.Rows(s.objects);
  w.U32(static_cast<uint32_t>(s.catalogues.size()));
  for (const auto& [name, rows] : s.catalogues) {
    w.Str(name);
    w.Rows(rows);
  }
  w.U32(static_cast<uint32_t>(s.tableDefs.size()));
  for (const auto& [id, pages] : s.tableDefs) {
    w.U32(static_cast<uint32_t>(id));
    w.Str(pages);
  }
  w.U32(static_cast<uint32_t>(s.damagedDefs.size()));
  for (const auto& [id, why] : s.damagedDefs) {
    w.U32(static_cast<uint32_t>(id));
    w.Str(why);
  }
  w.Bytes(kTrailer, sizeof kTrailer);
  return w.Take();
}

std::string EncodeReaderError(const std::string& why) {
  Writer w;
  w.Bytes(kMagic, sizeof kMagic);
  w.U8(kError);
  w.Str(ValidUtf8(why));
  w.Bytes(kTrailer, sizeof kTrailer);
  return w.Take();
}

std::string ExtractSchemaDocument(const std::string& fileName, bool salvage) {
  return EncodeSchema(ExtractSchema(fileName, salvage));
}

RawSchema ParseSchemaDocument(std::string_view doc) {
  Reader r(doc);
  if (r.Bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) Reader::Malformed();
  const unsigned char status = r.U8();
  RawSchema s;
  if (status == kError) {
    std::string why = r.Str();
    if (r.Bytes(sizeof kTrailer) != std::string_view(kTrailer, sizeof kTrailer) || r.Left() != 0) Reader::Malformed();
    throw std::runtime_error(why);
  }
  if (status != kSchema) Reader::Malformed();
  s.version = static_cast<int32_t>(r.U32());
  s.codePage = static_cast<int32_t>(r.U32());
  s.langId = static_cast<int32_t>(r.U32());
  s.objects = r.Rows();
  for (uint32_t n = r.Count(8); n > 0; --n) {
    std::string name = r.Str();
    RawRows rows = r.Rows();
    if (!s.catalogues.emplace(std::move(name), std::move(rows)).second) Reader::Malformed();
  }
  for (uint32_t n = r.Count(8); n > 0; --n) {
    const auto id = static_cast<int32_t>(r.U32());
    if (!s.tableDefs.emplace(id, r.Str()).second) Reader::Malformed();
  }
  for (uint32_t n = r.Count(8); n > 0; --n) {
    const auto id = static_cast<int32_t>(r.U32());
    if (!s.damagedDefs.emplace(id, r.Str()).second) Reader::Malformed();
  }
  if (r.Bytes(sizeof kTrailer) != std::string_view(kTrailer, sizeof kTrailer)) Reader::Malformed();
  if (r.Left() != 0) Reader::Malformed();
  return s;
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
    // When a standard stream was closed beforehand, open may have returned 0, 1 or 2, and closing
    // it would undo the redirection.
    if (devnull > STDERR_FILENO) close(devnull);
  }
  // Keep only the pipe (as descriptor 3): a reader started from another
  // thread must not hold this one's pipe open, nor this one another's.
  if (out != 3) {
    dup2(out, 3);
    out = 3;
  }
  // This also closes the pipe's original descriptor and the read end inherited through the fork.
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

// A pipe may take only part of the data at a time, so the loop advances by what was written.
// Errors other than an interruption end it silently, and the parent then finds the document
// incomplete.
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
    // The schema is not freed: the child leaves with _exit as soon as
    // the document is written, and freeing would be work for nothing.
    auto* schema = new RawSchema(ExtractSchema(fileName, engine::Salvaging()));
    doc = EncodeSchema(*schema);
  } catch (const std::exception& e) {
    doc = EncodeReaderError(e.what());
  } catch (...) {
    doc = EncodeReaderError("the reader failed");
  }
  // The document's length first, so that the parent takes it in one
  // buffer of the right size.
  const uint64_t length = doc.size();
  char head[8];
  for (int i = 0; i < 8; ++i) head[i] = static_cast<char>(length >> (8 * i));
  WriteAll(out, std::string(head, sizeof head));
  WriteAll(out, doc);
  close(out);
  _exit(0);
}

// Closes its descriptor on each way out of ReadRawSchema, including the exceptions. It must not be
// copied, or two owners would close the same number.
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
    // Asks without blocking and sleeps 200 microseconds between attempts, so that the deadline can
    // be checked.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // After the kill a blocking wait collects the child, so no zombie remains. The result is
      // still -1, which keeps this kill from being reported as a crash of the reader.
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
  // Eight bytes of length, then the document itself, read into a buffer
  // of that size; the reading stops once it is whole.
  bool timedOut = false, tooLarge = false;
  char head[8];
  size_t headGot = 0, got = 0;
  bool sized = false;
  for (;;) {
    if (sized && got == doc.size()) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{readEnd.fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = sized ? read(readEnd.fd, doc.data() + got, doc.size() - got)
                      : read(readEnd.fd, head + headGot, sizeof head - headGot);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child died before the document was whole
    if (sized) {
      got += static_cast<size_t>(n);
      continue;
    }
    headGot += static_cast<size_t>(n);
    if (headGot < sizeof head) continue;
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(static_cast<unsigned char>(head[i])) << (8 * i);
    if (length > kMaxDocument) {
      tooLarge = true;
      break;
    }
    doc.resize(static_cast<size_t>(length));
    sized = true;
  }
  doc.resize(got);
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
    return ParseSchemaDocument(doc);
  } catch (const std::exception& e) {
    Damaged(fileName, std::string("the file is damaged or not an Access database: ") + e.what());
  }
}

}  // namespace access_engine::extract
