#include "engine/access/AccessRows.h"

#include <fcntl.h>
#include <glib.h>
#include <mdbtools.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "engine/Backends.h"
#include "engine/access/AccessEngine.h"
#include "engine/access/AccessExtract.h"
#include "engine/access/AccessFormat.h"
#include "platform/ole/OleErrors.h"
#include "platform/vcl/Exceptions.h"

namespace access_engine {

namespace {

// Frames the child writes: a header, then per table its columns, its rows
// and an end mark; an error frame ends the stream early.
enum Frame : char {
  kHeader = 'H',
  kTable = 'T',
  kRow = 'R',
  kTableEnd = 'E',
  kError = 'X',
  kDone = 'Z',
  // Read to salvage, before a table's end: its rows sent, and the pages,
  // rows and long values skipped as damaged.
  kSkipped = 'S',
  // Read to salvage, in place of a table's columns and rows: the table
  // cannot be read at all (why follows).
  kUnreadable = 'U',
};
// Cell tags inside a row frame.
enum Tag : char { kNull = 0, kValue = 1, kNotRead = 2 };

constexpr uint32_t kMaxValue = 1u << 30;  // Access's own limit for one long value
constexpr size_t kOleScratch = 256 * 1024;

// Jet column types the reader carries.
bool Carried(int type) {
  switch (type) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case MDB_BINARY:
    case MDB_TEXT:
    case MDB_OLE:
    case MDB_MEMO:
    case MDB_REPID:
    case MDB_NUMERIC:
    case 0x13:  // Large Number (64-bit integer)
    case 0x14:  // Date/Time Extended (its text, decoded by the parent)
      return true;
    default:
      return false;
  }
}

std::string KindName(int type) {
  switch (type) {
    case MDB_COMPLEX:
      return "attachment or multi-value";
    case 0x14:
      return "extended date/time";
    default:
      return "type " + std::to_string(type);
  }
}

// ---- the child ----

class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) { buf_.reserve(kSize); }
  ~FrameWriter() { Flush(); }
  void Byte(char c) {
    buf_.push_back(c);
    if (buf_.size() >= kSize) Flush();
  }
  void U32(uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    Bytes(b, 4);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    if (buf_.size() + len > kSize) Flush();
    if (len >= kSize) {
      WriteAll(p, len);
      return;
    }
    buf_.insert(buf_.end(), p, p + len);
  }
  void String(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    Bytes(s.data(), s.size());
  }
  void Flush() {
    WriteAll(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr size_t kSize = 64 * 1024;
  void WriteAll(const char* p, size_t len) {
    while (len > 0) {
      ssize_t n = write(fd_, p, len);
      if (n < 0) {
        if (errno == EINTR) continue;
        _exit(3);  // the parent went away
      }
      p += n;
      len -= static_cast<size_t>(n);
    }
  }
  int fd_;
  std::vector<char> buf_;
};

// One row's cells, sent whole so that an error met halfway through a row
// never leaves half a row in the stream.
struct RowBuffer {
  std::string s;
  void Byte(char c) { s.push_back(c); }
  void U32(uint32_t v) {
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    s.append(b, 4);
  }
  void Bytes(const void* data, size_t len) { s.append(static_cast<const char*>(data), len); }
};

struct MdbCloser {
  void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableCloser {
  void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};

MdbCatalogEntry* FindTable(MdbHandle* mdb, const std::string& name) {
  if (!mdb->catalog) return nullptr;
  for (unsigned i = 0; i < mdb->catalog->len; ++i) {
    auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (e->object_type == MDB_TABLE && name == e->object_name) return e;
  }
  return nullptr;
}

// Row offset table entries of a data page: the row's offset and two flags.
constexpr unsigned kOffsetMask = 0x1FFF;
constexpr unsigned kMovedFlag = 0x4000;    // the row's bytes are a pointer to where it lives now
constexpr unsigned kDeletedFlag = 0x8000;  // deleted, or the new place of a moved row
// Pointers followed from one moved row before the chain counts as damaged
// (Access leaves one; a chain is already unusual).
constexpr int kMaxMoves = 64;

// Walks a table's rows in storage order, page by page through mdbtools'
// usage map, reading each page's row offset table itself. A row that an
// update moved to another place keeps its slot (its "header") with the
// moved flag and a 4-byte pointer (row number, 3-byte page number) to its
// bytes; the row is read there, at its slot. Its new place carries the
// deleted flag, so a scan skips it and the row comes once. Deleted rows
// (the deleted flag, with or without the moved one) are skipped. Every
// offset and pointer is checked against the page and the file.
// What a salvaging read skipped of a table as damaged.
struct Skipped {
  uint32_t pages = 0;   // data pages whose header, row offsets or rows do not make sense
  uint32_t rows = 0;    // moved rows whose pointer or new place does not
  uint32_t values = 0;  // long values whose own pages do not (sent as Null)
};

// Whether the row at [start, start + len) of mdb->pg_buf can be read as one
// of the table's.
using RowCheck = std::function<bool(int start, size_t len)>;

class RowWalker {
 public:
  // With `skipped` (a salvaging read), a data page that does not make
  // sense as a whole (its header, its row offsets, a row `fits` refuses)
  // is skipped and counted, and so is a moved row whose pointers do not
  // lead to a row that fits; without it, either ends the read.
  RowWalker(MdbHandle* mdb, MdbTableDef* table, const std::string& name, Skipped* skipped = nullptr, RowCheck fits = {})
      : mdb_(mdb),
        table_(table),
        name_(name),
        pageSize_(static_cast<size_t>(mdb->fmt->pg_size)),
        skipped_(skipped),
        fits_(std::move(fits)) {
    struct stat st {};
    if (fstat(fileno(mdb->f->stream), &st) == 0 && st.st_size > 0)
      pages_ = static_cast<uint64_t>(st.st_size) / pageSize_;
    mdb_rewind_table(table);
  }

  // The next live row: its bytes are left in mdb->pg_buf at [start, start + len).
  bool Next(int& start, size_t& len) {
    for (;;) {
      if (!onPage_) {
        if (!NextPage()) return false;
        slot_ = 0;
        onPage_ = true;
      } else if (away_) {  // the last row was read on another page
        Load(page_, "a data page");
      }
      if (slot_ >= Slots()) {
        onPage_ = false;
        continue;
      }
      const unsigned slot = slot_++;
      const unsigned entry = Entry(slot);
      if (entry & kDeletedFlag) continue;
      Locate(slot, start, len);
      if (!(entry & kMovedFlag)) return true;
      if (!skipped_) {
        Follow(slot, start, len);
        return true;
      }
      bool found = false;
      try {
        Follow(slot, start, len);
        found = !fits_ || fits_(start, len);
      } catch (const std::runtime_error&) {
        // A pointer that leads nowhere sound: this row is lost.
      }
      if (found) return true;
      ++skipped_->rows;
    }
  }

 private:
  // The next of the table's data pages, left in mdb->pg_buf. Read to
  // salvage, the pages come from the table's usage map one by one, so that
  // a page the map lists that is no longer a data page of the table (its
  // header overwritten) is seen and counted rather than passed over.
  bool NextPage() {
    if (!skipped_) {
      if (!mdb_read_next_dpg(table_)) return false;
      page_ = mdb_->cur_pg;  // the page read (the table's position may already be past it)
      return true;
    }
    for (;;) {
      const gint32 next =
          mapUnknown_ ? -1 : mdb_map_find_next(mdb_, table_->usage_map, table_->map_sz, table_->cur_phys_pg);
      if (next < 0) {
        // A map of no known kind: mdbtools' own scan of every page, which
        // finds only pages whose header says they are the table's.
        mapUnknown_ = true;
        if (!mdb_read_next_dpg(table_)) return false;
        page_ = mdb_->cur_pg;
      } else {
        if (next == 0) return false;
        table_->cur_phys_pg = static_cast<guint32>(next);
        page_ = static_cast<uint32_t>(next);
        if ((pages_ && page_ >= pages_) || mdb_read_pg(mdb_, page_) != static_cast<ssize_t>(pageSize_)) {
          ++skipped_->pages;
          continue;
        }
      }
      away_ = false;
      if (PageMakesSense()) return true;
      ++skipped_->pages;
    }
  }
  // The page in mdb->pg_buf as a whole: a data page of this table, its row
  // offsets inside the page and descending, each live row that is not a
  // pointer one the table can read.
  bool PageMakesSense() const {
    const unsigned char* pg = mdb_->pg_buf;
    if (pg[0] != 0x01 ||
        static_cast<uint32_t>(mdb_get_int32(mdb_->pg_buf, 4)) != static_cast<uint32_t>(table_->entry->table_pg))
      return false;
    const size_t table = static_cast<size_t>(mdb_->fmt->row_count_offset);
    const unsigned n = U16(table);
    const size_t first = table + 2 + 2 * static_cast<size_t>(n);
    if (first > pageSize_) return false;
    for (unsigned slot = 0; slot < n; ++slot) {
      const unsigned entry = Entry(slot);
      if (entry & kDeletedFlag) continue;
      const size_t from = entry & kOffsetMask;
      const size_t to = slot == 0 ? pageSize_ : Entry(slot - 1) & kOffsetMask;
      if (from < first || from >= to || to > pageSize_) return false;
      if (entry & kMovedFlag) {
        if (to - from < 4) return false;
      } else if (fits_ && !fits_(static_cast<int>(from), to - from)) {
        return false;
      }
    }
    return true;
  }
  unsigned U16(size_t at) const { return mdb_->pg_buf[at] | static_cast<unsigned>(mdb_->pg_buf[at + 1]) << 8; }
  // Rows in the page's offset table; a count that cannot fit the page is damage.
  unsigned Slots() const {
    const size_t table = static_cast<size_t>(mdb_->fmt->row_count_offset);
    const unsigned n = U16(table);
    if (table + 2 + 2 * static_cast<size_t>(n) > pageSize_)
      Fail("a data page of table '" + name_ + "' lists more rows than it can hold");
    return n;
  }
  unsigned Entry(unsigned slot) const { return U16(mdb_->fmt->row_count_offset + 2 + 2 * static_cast<size_t>(slot)); }
  // A row's bytes run from its offset to the start of the row before it
  // (rows are packed from the page's end down).
  void Locate(unsigned slot, int& start, size_t& len) const {
    const size_t first = static_cast<size_t>(mdb_->fmt->row_count_offset) + 2 + 2 * static_cast<size_t>(Slots());
    const size_t from = Entry(slot) & kOffsetMask;
    const size_t to = slot == 0 ? pageSize_ : Entry(slot - 1) & kOffsetMask;
    if (from < first || from >= to || to > pageSize_)
      Fail("a row of table '" + name_ + "' cannot be found on its page");
    start = static_cast<int>(from);
    len = to - from;
  }
  void Load(uint32_t page, const char* what) {
    away_ = page != page_;
    if ((pages_ && page >= pages_) || mdb_read_pg(mdb_, page) != static_cast<ssize_t>(pageSize_))
      Fail(std::string(what) + " of table '" + name_ + "' lies outside the file");
  }
  // From a moved row's header to where its bytes are now.
  void Follow(unsigned slot, int& start, size_t& len) {
    std::set<uint64_t> seen{static_cast<uint64_t>(page_) << 8 | slot};
    for (int moves = 0;; ++moves) {
      if (len < 4) Fail("a moved row of table '" + name_ + "' has a damaged pointer");
      const unsigned char* p = mdb_->pg_buf + start;
      const unsigned row = p[0];
      const uint32_t page = p[1] | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]) << 16;
      if (!seen.insert(static_cast<uint64_t>(page) << 8 | row).second || moves >= kMaxMoves)
        Fail("the pointers of a moved row of table '" + name_ + "' run in a loop");
      Load(page, "the new place of a moved row");
      if (mdb_->pg_buf[0] != 0x01 ||
          static_cast<uint32_t>(mdb_get_int32(mdb_->pg_buf, 4)) != static_cast<uint32_t>(table_->entry->table_pg))
        Fail("a moved row of table '" + name_ + "' points to a page that is not one of the table's");
      if (row >= Slots()) Fail("a moved row of table '" + name_ + "' points to a row its page does not have");
      Locate(row, start, len);
      // Its deleted flag only marks the new place; moved again: follow on.
      if (!(Entry(row) & kMovedFlag)) return;
    }
  }
  [[noreturn]] static void Fail(const std::string& why) { throw std::runtime_error(why); }

  MdbHandle* mdb_;
  MdbTableDef* table_;
  const std::string& name_;
  const size_t pageSize_;
  uint64_t pages_ = 0;  // pages in the file (0: unknown)
  uint32_t page_ = 0;   // the data page being walked
  unsigned slot_ = 0;   // its next slot
  bool onPage_ = false, away_ = false;
  Skipped* skipped_;
  RowCheck fits_;
  bool mapUnknown_ = false;
};

// Reads a long value (memo, OLE) whole from the 12 bytes of its row that
// hold it: its length and kind, then where it lies. Kept in the row (the
// bytes after those 12), on one long-value page, or along a chain of them
// (each piece starts with the place of the next). The pages are read from
// the file itself, never through mdbtools' buffers, and every step is
// checked: a page that is not a data page, a row it does not have, a piece
// longer than what is left, a chain that comes back on itself. False when
// any of it does not make sense: the value is lost.
bool ReadLongValue(MdbHandle* mdb, const unsigned char* raw, size_t size, std::string& out) {
  const uint32_t head = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                        static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
  const uint32_t length = head & 0x3FFFFFFFu;
  out.clear();
  if (length > kMaxValue) return false;
  if (head & 0x80000000u) {  // in the row
    if (size - MDB_MEMO_OVERHEAD != length) return false;
    out.assign(reinterpret_cast<const char*>(raw) + MDB_MEMO_OVERHEAD, length);
    return true;
  }
  if (length == 0) return true;
  const bool chain = !(head & 0x40000000u);
  const size_t pageSize = static_cast<size_t>(mdb->fmt->pg_size);
  const size_t table = static_cast<size_t>(mdb->fmt->row_count_offset);
  const int fd = fileno(mdb->f->stream);
  std::vector<unsigned char> pg(pageSize);
  auto u16 = [&](size_t at) { return pg[at] | static_cast<unsigned>(pg[at + 1]) << 8; };
  unsigned row = raw[4];
  uint32_t page = raw[5] | static_cast<uint32_t>(raw[6]) << 8 | static_cast<uint32_t>(raw[7]) << 16;
  std::set<uint64_t> seen;
  for (;;) {
    if (page == 0 || !seen.insert(static_cast<uint64_t>(page) << 8 | row).second) return false;
    if (pread(fd, pg.data(), pageSize, static_cast<off_t>(page) * static_cast<off_t>(pageSize)) !=
        static_cast<ssize_t>(pageSize))
      return false;
    if (pg[0] != 0x01) return false;
    const unsigned n = u16(table);
    const size_t first = table + 2 + 2 * static_cast<size_t>(n);
    if (first > pageSize || row >= n) return false;
    const size_t from = u16(table + 2 + 2 * static_cast<size_t>(row)) & kOffsetMask;
    const size_t to = row == 0 ? pageSize : u16(table + 2 + 2 * static_cast<size_t>(row - 1)) & kOffsetMask;
    if (from < first || from >= to || to > pageSize) return false;
    if (!chain) {
      if (to - from != length) return false;
      out.assign(reinterpret_cast<const char*>(pg.data()) + from, length);
      return true;
    }
    if (to - from < 4 || out.size() + (to - from - 4) > length) return false;
    out.append(reinterpret_cast<const char*>(pg.data()) + from + 4, to - from - 4);
    row = pg[from];
    page = pg[from + 1] | static_cast<uint32_t>(pg[from + 2]) << 8 | static_cast<uint32_t>(pg[from + 3]) << 16;
    if (page == 0) return out.size() == length;
  }
}

void SendTable(MdbHandle* mdb, const std::string& name, bool withRows, bool salvage, FrameWriter& out) {
  MdbCatalogEntry* entry = FindTable(mdb, name);
  if (!entry) throw std::runtime_error("it has no table '" + name + "'");
  std::unique_ptr<MdbTableDef, TableCloser> table(mdb_read_table(entry));
  if (!table || !mdb_read_columns(table.get())) {
    if (!salvage) throw std::runtime_error("the definition of table '" + name + "' cannot be read");
    // The table comes with no columns and no rows, and why.
    out.Byte(kTable);
    out.String(name);
    out.U32(0);
    out.U32(0);
    out.Byte(kUnreadable);
    out.String("its definition cannot be read by the row reader");
    out.Byte(kTableEnd);
    return;
  }
  const unsigned count = std::min<unsigned>(table->num_cols, table->columns->len);
  std::vector<MdbColumn*> columns(count);
  for (unsigned i = 0; i < count; ++i) columns[i] = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
  const uint64_t maxRows = 4ull * table->num_rows + 1'000'000;
  int start = 0;
  size_t len = 0;
  // mdbtools fills one field per column of the definition, whatever the
  // row's own column count (a row keeps the slots of dropped columns).
  std::vector<MdbField> fields(std::max<size_t>(count, table->num_cols) + 1);
  const size_t pageSize = static_cast<size_t>(mdb->fmt->pg_size);
  const size_t countSize = mdb->f->jet_version == MDB_VER_JET3 ? 1 : 2;
  // Read to salvage: whether a row can be read whole, by the checks the
  // strict read below fails on.
  RowCheck fits;
  if (salvage)
    fits = [&](int at, size_t size) {
      const unsigned char* head = mdb->pg_buf + at;
      const size_t rowColumns = size < countSize ? 0
                                : countSize == 1 ? head[0]
                                                 : head[0] | static_cast<size_t>(head[1]) << 8;
      if (size < countSize + (rowColumns + 7) / 8 || mdb_crack_row(table.get(), at, size, fields.data()) < 0)
        return false;
      const size_t rowEnd = static_cast<size_t>(at) + size;
      if (rowEnd > pageSize) return false;
      for (unsigned i = 0; i < count; ++i) {
        const MdbField& f = fields[i];
        const int type = columns[i]->col_type;
        if (!Carried(type) || type == MDB_BOOL || f.is_null) continue;
        if (f.start < at || f.siz < 0 || static_cast<size_t>(f.start) + static_cast<size_t>(f.siz) > rowEnd)
          return false;
        if (type == MDB_NUMERIC && f.siz < 17) return false;
        if ((type == MDB_MEMO || type == MDB_OLE) && f.siz < MDB_MEMO_OVERHEAD) return false;
      }
      return true;
    };
  Skipped skipped;
  // Without rows, the rows are counted: the count a definition declares
  // need not be exact. They are counted before the table's frame is sent,
  // so that an error ends the stream between frames.
  uint32_t counted = table->num_rows;
  if (!withRows) {
    counted = 0;
    RowWalker counter(mdb, table.get(), name, salvage ? &skipped : nullptr, fits);
    while (counter.Next(start, len))
      if (++counted > maxRows)
        throw std::runtime_error("table '" + name + "' gives more rows than its definition declares");
  }
  out.Byte(kTable);
  out.String(name);
  out.U32(count);
  for (MdbColumn* c : columns) {
    out.String(c->name);
    out.I32(c->col_type);
  }
  out.U32(counted);
  if (!withRows) {
    out.Byte(kTableEnd);
    return;
  }

  std::vector<char> scratch(kOleScratch);
  std::string longValue;
  uint64_t rows = 0;
  RowBuffer row;
  RowWalker walker(mdb, table.get(), name, salvage ? &skipped : nullptr, fits);
  while (walker.Next(start, len)) {
    if (++rows > maxRows) throw std::runtime_error("table '" + name + "' gives more rows than its definition declares");
    // Columns are found by the definition's column numbers, fixed offsets
    // and variable-table positions; the count mdbtools returns is the
    // row's own, which may exceed the definition's.
    // The row's column count and its null mask (a bit per column) must fit
    // the row before mdbtools reads them.
    const unsigned char* head = mdb->pg_buf + start;
    const size_t rowColumns = len < countSize  ? 0
                              : countSize == 1 ? head[0]
                                               : head[0] | static_cast<size_t>(head[1]) << 8;
    if (len < countSize + (rowColumns + 7) / 8 || mdb_crack_row(table.get(), start, len, fields.data()) < 0)
      throw std::runtime_error("a row of table '" + name + "' cannot be read");
    const size_t rowEnd = static_cast<size_t>(start) + len;
    row.s.clear();
    row.Byte(kRow);
    bool valueLost = false;
    for (unsigned i = 0; i < count; ++i) {
      MdbColumn* col = columns[i];
      const int type = col->col_type;
      if (!Carried(type)) {
        row.Byte(kNotRead);
        continue;
      }
      const MdbField& f = fields[i];
      if (type == MDB_BOOL) {  // the null bit holds the value
        row.Byte(kValue);
        row.U32(1);
        row.Byte(f.is_null ? 0 : 1);
        continue;
      }
      if (f.is_null) {  // also a row written before the column was added
        row.Byte(kNull);
        continue;
      }
      if (f.start < start || f.siz < 0 || static_cast<size_t>(f.start) + static_cast<size_t>(f.siz) > rowEnd ||
          rowEnd > pageSize)
        throw std::runtime_error("a value of column '" + std::string(col->name) + "' lies outside its row");
      const unsigned char* raw = mdb->pg_buf + f.start;
      if (type == MDB_NUMERIC) {
        // mdbtools's own conversion, which knows the column's scale.
        if (f.siz < 17) throw std::runtime_error("a value of column '" + std::string(col->name) + "' is cut short");
        std::unique_ptr<char, decltype(&g_free)> text(
            mdb_numeric_to_string(mdb, f.start, col->col_scale, col->col_prec), &g_free);
        const size_t n = text ? std::strlen(text.get()) : 0;
        row.Byte(kValue);
        row.U32(static_cast<uint32_t>(n));
        row.Bytes(text.get(), n);
      } else if ((type == MDB_MEMO || type == MDB_OLE) && salvage) {
        // Read to salvage: by the checked reader, and a value whose pages
        // do not make sense is lost (Null), the row kept.
        if (ReadLongValue(mdb, raw, static_cast<size_t>(f.siz), longValue)) {
          row.Byte(kValue);
          row.U32(static_cast<uint32_t>(longValue.size()));
          row.Bytes(longValue.data(), longValue.size());
        } else {
          row.Byte(kNull);
          valueLost = true;
        }
      } else if (type == MDB_MEMO || type == MDB_OLE) {
        if (f.siz < MDB_MEMO_OVERHEAD)
          throw std::runtime_error("a long value of column '" + std::string(col->name) + "' is cut short");
        const uint32_t stored =
            static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 | static_cast<uint32_t>(raw[2]) << 16;
        std::memcpy(scratch.data(), raw, MDB_MEMO_OVERHEAD);
        // mdbtools reads a value kept inside the row from these.
        col->cur_value_start = f.start;
        col->cur_value_len = f.siz;
        void* saved = col->bind_ptr;
        col->bind_ptr = scratch.data();
        size_t size = 0;
        void* data = stored ? mdb_ole_read_full(mdb, col, &size) : nullptr;
        col->bind_ptr = saved;
        std::unique_ptr<void, decltype(&free)> owned(data, &free);
        if (stored && (!data || size != stored))
          throw std::runtime_error("a long value of column '" + std::string(col->name) + "' cannot be read whole");
        row.Byte(kValue);
        row.U32(static_cast<uint32_t>(size));
        row.Bytes(data, size);
      } else {
        row.Byte(kValue);
        row.U32(static_cast<uint32_t>(f.siz));
        row.Bytes(raw, static_cast<size_t>(f.siz));
      }
    }
    out.Bytes(row.s.data(), row.s.size());
    if (valueLost) ++skipped.values;
  }
  if (salvage) {
    out.Byte(kSkipped);
    out.U32(static_cast<uint32_t>(rows));
    out.U32(skipped.pages);
    out.U32(skipped.rows);
    out.U32(skipped.values);
  }
  out.Byte(kTableEnd);
}

// The user tables of the file, in catalogue order.
std::vector<std::string> UserTables(MdbHandle* mdb) {
  std::vector<std::string> out;
  for (unsigned i = 0; mdb->catalog && i < mdb->catalog->len; ++i) {
    auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (e->object_type == MDB_TABLE && mdb_is_user_table(e) && std::strncmp(e->object_name, "MSys", 4) != 0)
      out.push_back(e->object_name);
  }
  return out;
}

[[noreturn]] void RunChild(const std::string& fileName, std::vector<std::string> tables, bool withRows, bool salvage,
                           int out, pid_t parent) {
  out = extract::SetUpReaderChild(out, parent);
#if !defined(__SANITIZE_ADDRESS__)
  rlimit as{};
  as.rlim_cur = as.rlim_max = static_cast<rlim_t>(6) << 30;
  setrlimit(RLIMIT_AS, &as);
#endif
  {
    FrameWriter w(out);
    try {
      std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(fileName.c_str(), MDB_NOFLAGS));
      if (!mdb) throw std::runtime_error("mdbtools cannot open it as an Access database");
      if (!mdb_read_catalog(mdb.get(), MDB_TABLE)) throw std::runtime_error("its catalogue cannot be read");
      w.Byte(kHeader);
      w.I32(mdb->f->jet_version);
      w.I32(mdb->f->code_page);
      if (tables.empty()) tables = UserTables(mdb.get());
      for (const std::string& t : tables) SendTable(mdb.get(), t, withRows, salvage, w);
      w.Byte(kDone);
    } catch (const std::exception& e) {
      w.Byte(kError);
      w.String(e.what());
    } catch (...) {
      w.Byte(kError);
      w.String("the reader failed");
    }
  }
  close(out);
  _exit(0);
}

uint32_t LE32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint64_t LE64(const std::string& b, size_t at) { return LE32(b, at) | static_cast<uint64_t>(LE32(b, at + 4)) << 32; }

// Days from 1970-01-01 to a civil date (proleptic Gregorian), and back.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

double SingleAsDouble(float f) { return static_cast<double>(f); }

bool JetDateText(double value, std::string& text) {
  // 0100-01-01 .. 9999-12-31. Before 1899-12-30 the day counts back and the
  // time of day forward: 0100-01-01 is day -657434, its noon -657434.5, its
  // last moment just above -657435.
  if (!std::isfinite(value) || value <= -657435.0 || value >= 2958466.0) return false;
  double whole = std::trunc(value);
  int64_t days = static_cast<int64_t>(whole);
  int64_t seconds = std::llround(std::fabs(value - whole) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - 25569, y, m, d);  // 1899-12-30 is 25569 days before 1970-01-01
  if (y < 100 || y > 9999) return false;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(y), m, d,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  text = buf;
  return true;
}

bool ExtendedDateText(const std::string& raw, std::string& text) {
  // 19 digits of days since 0001-01-01, ':', 12 digits of the second of
  // the day and 7 of its 100 ns units, then ':' and the precision digit.
  if (raw.size() < 41 || raw[19] != ':' || raw[39] != ':') return false;
  auto number = [&](size_t at, size_t n, int64_t& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (raw[i] < '0' || raw[i] > '9') return false;
      if (out > (INT64_MAX - 9) / 10) return false;
      out = out * 10 + (raw[i] - '0');
    }
    return true;
  };
  int64_t days = 0, seconds = 0, ticks = 0;
  if (!number(0, 19, days) || !number(20, 12, seconds) || !number(32, 7, ticks)) return false;
  // 9999-12-31 is day 3652058; a day has 86400 seconds.
  if (days > 3652058 || seconds >= 86400) return false;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - 719162, y, m, d);  // 0001-01-01 is 719162 days before 1970-01-01
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(y), m, d,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  text = buf;
  if (ticks > 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%07d", static_cast<int>(ticks));
    std::string f = fraction;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return true;
}

struct RowReader::Impl {
  std::string fileName;
  pid_t pid = -1;
  int fd = -1;
  std::vector<char> buf = std::vector<char>(256 * 1024);
  size_t pos = 0, end = 0;
  std::unique_ptr<format::TextDecoder> text;
  std::vector<SourceColumn> columns;
  std::string table;
  std::vector<Cell> scratchRow;
  std::set<std::pair<std::string, std::string>> calculated;
  bool inTable = false, done = false;
  bool salvage = false;  // the child reads to salvage and sends what it skipped

  ~Impl() {
    if (fd >= 0) close(fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  [[noreturn]] void Fail(const std::string& why) const {
    throw ole::EOleException("Cannot read Access file '" + fileName + "': " + why + ".", kAccessErrorSource, 0,
                             ole::ErrorKind::IO);
  }

  // Why the child ended, once its pipe closed early.
  [[noreturn]] void Ended() {
    if (pid <= 0) Fail("the file is damaged (its reader's output ended early)");
    int status = 0;
    pid_t p = pid;
    pid = -1;
    while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
      Fail(std::string("the file is damaged (its reader stopped on signal ") + strsignal(WTERMSIG(status)) + ")");
    Fail("the file is damaged (its reader ended early)");
  }

  void Fill(size_t need) {
    if (end - pos >= need) return;
    if (pos > 0) {
      std::memmove(buf.data(), buf.data() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    if (need > buf.size()) buf.resize(need);
    const auto timeout = GetReadTimeout();
    while (end < need) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(timeout.count(), INT32_MAX)));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) Fail("its reader sent nothing for " + std::to_string(timeout.count()) + " ms; the file is damaged");
      ssize_t n = read(fd, buf.data() + end, buf.size() - end);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Ended();
      end += static_cast<size_t>(n);
    }
  }
  char Byte() {
    Fill(1);
    return buf[pos++];
  }
  uint32_t U32() {
    Fill(4);
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + pos);
    pos += 4;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  std::string Bytes(uint32_t n) {
    if (n > kMaxValue) Fail("a value is impossibly long; the file is damaged");
    std::string out;
    // A damaged stream may claim any length and then end: memory grows
    // with what arrives.
    out.reserve(std::min<size_t>(n, 1u << 20));
    while (out.size() < n) {
      Fill(1);
      size_t take = std::min(end - pos, static_cast<size_t>(n) - out.size());
      out.append(buf.data() + pos, take);
      pos += take;
    }
    return out;
  }
  // The stream's first frame: the file's version and code page.
  void ReadHeader() {
    if (Frame() != kHeader) Fail("its reader's output is malformed");
    const int version = static_cast<int32_t>(U32());
    const int codePage = static_cast<int32_t>(U32());
    text =
        std::make_unique<format::TextDecoder>(version == 0 ? format::Version::Jet3 : format::Version::Jet4, codePage);
  }
  // The frame after a table's end or before the first: the next table, an
  // error, or the end.
  char Frame() {
    char f = Byte();
    if (f == kError) Fail(Bytes(U32()));
    return f;
  }

  void Decode(const SourceColumn& c, std::string raw, Cell& cell, ColumnNotes& notes) const {
    auto need = [&](size_t n) {
      if (raw.size() != n)
        Fail("a value of column '" + table + "." + c.name + "' has " + std::to_string(raw.size()) + " bytes where " +
             std::to_string(n) + " belong; the file is damaged");
    };
    switch (c.type) {
      case MDB_BOOL:
        need(1);
        cell.kind = Cell::Integer;
        cell.integer = raw[0] ? -1 : 0;
        return;
      case MDB_BYTE:
        need(1);
        cell.kind = Cell::Integer;
        cell.integer = static_cast<unsigned char>(raw[0]);
        return;
      case MDB_INT:
        need(2);
        cell.kind = Cell::Integer;
        cell.integer = static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<unsigned char>(raw[0]) | static_cast<unsigned char>(raw[1]) << 8));
        return;
      case MDB_LONGINT:
        need(4);
        cell.kind = Cell::Integer;
        cell.integer = static_cast<int32_t>(LE32(raw, 0));
        return;
      case 0x13:
        need(8);
        cell.kind = Cell::Integer;
        cell.integer = static_cast<int64_t>(LE64(raw, 0));
        return;
      case MDB_MONEY: {
        need(8);
        const int64_t scaled = static_cast<int64_t>(LE64(raw, 0));
        cell.kind = Cell::Real;
        cell.real = static_cast<double>(scaled) / 10000.0;
        if (std::llround(cell.real * 10000.0) != scaled) ++notes.numbersRounded;
        return;
      }
      case MDB_FLOAT: {
        need(4);
        const uint32_t bits = LE32(raw, 0);
        float f;
        std::memcpy(&f, &bits, 4);
        cell.kind = Cell::Real;
        cell.real = SingleAsDouble(f);
        return;
      }
      case MDB_DOUBLE:
      case MDB_DATETIME: {
        need(8);
        const uint64_t bits = LE64(raw, 0);
        double d;
        std::memcpy(&d, &bits, 8);
        cell.kind = Cell::Real;
        cell.real = d;
        if (c.type == MDB_DATETIME) {
          if (JetDateText(d, cell.bytes))
            cell.kind = Cell::Text;
          else
            ++notes.datesOutOfRange;
        }
        return;
      }
      case 0x14: {
        need(42);
        if (!ExtendedDateText(raw, cell.bytes))
          Fail("a value of column '" + table + "." + c.name +
               "' is not a Date/Time Extended value; the file is damaged");
        cell.kind = Cell::Text;
        // Whole seconds from the year 100 on are what a Date/Time holds too.
        if (cell.bytes.size() > 19 || cell.bytes.compare(0, 4, "0100") < 0) ++notes.finerDates;
        return;
      }
      case MDB_REPID: {
        need(16);
        const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
        char g[40];
        std::snprintf(g, sizeof g, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", LE32(raw, 0), b[4] | b[5] << 8,
                      b[6] | b[7] << 8, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        cell.kind = Cell::Text;
        cell.bytes = g;
        return;
      }
      case MDB_TEXT:
      case MDB_MEMO:
        cell.kind = Cell::Text;
        cell.bytes = text->Decode(raw);
        return;
      case MDB_NUMERIC: {
        // The column's NUMERIC affinity stores the digits as a double: more
        // than 15 significant digits come out rounded.
        cell.kind = Cell::Text;
        cell.bytes = std::move(raw);
        size_t digits = 0;
        bool leading = true;
        for (char ch : cell.bytes) {
          if (ch < '0' || ch > '9') continue;
          if (leading && ch == '0') continue;
          leading = false;
          ++digits;
        }
        // Trailing zeros after the point need no digits of their own.
        if (cell.bytes.find('.') != std::string::npos)
          for (size_t k = cell.bytes.size(); k > 0 && cell.bytes[k - 1] == '0' && digits > 0; --k) --digits;
        if (digits > 15) ++notes.numbersRounded;
        return;
      }
      default:  // binary, OLE object
        cell.kind = Cell::Blob;
        cell.bytes = std::move(raw);
        return;
    }
  }
};

RowReader::RowReader(const std::string& fileName, const std::vector<std::string>& tables, bool withRows,
                     std::set<std::pair<std::string, std::string>> calculated)
    : impl_(std::make_unique<Impl>()) {
  impl_->fileName = fileName;
  impl_->calculated = std::move(calculated);
  int fds[2];
  try {
    extract::LoadReaderLibrary();
  } catch (const std::exception& e) {
    impl_->Fail(e.what());
  }
  if (pipe2(fds, O_CLOEXEC) != 0) impl_->Fail(std::string("cannot start its reader: ") + std::strerror(errno));
  impl_->salvage = engine::Salvaging();
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    impl_->Fail(std::string("cannot start its reader: ") + std::strerror(errno));
  }
  if (pid == 0) RunChild(fileName, tables, withRows, impl_->salvage, fds[1], parent);
  close(fds[1]);
  impl_->pid = pid;
  impl_->fd = fds[0];
  impl_->ReadHeader();
}

RowReader::RowReader(int fd, const std::string& label) : impl_(std::make_unique<Impl>()) {
  impl_->fileName = label;
  impl_->fd = fd;
  impl_->ReadHeader();
}

RowReader::~RowReader() = default;

bool RowReader::NextTable(std::string& name, std::vector<SourceColumn>& columns, int64_t& declaredRows) {
  Impl& r = *impl_;
  if (r.done) return false;
  if (r.inTable)
    while (NextRow(r.scratchRow)) {
    }
  for (;;) {
    char f = r.Frame();
    if (f == kDone) {
      r.done = true;
      int status = 0;
      pid_t p = r.pid;
      r.pid = -1;
      while (p > 0 && waitpid(p, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    if (f != kTable) r.Fail("its reader's output is malformed");
    name = r.table = r.Bytes(r.U32());
    const uint32_t count = r.U32();
    if (count > 4096) r.Fail("a table has impossibly many columns; the file is damaged");
    r.columns.assign(count, {});
    for (auto& c : r.columns) {
      c.name = r.Bytes(r.U32());
      c.type = static_cast<int32_t>(r.U32());
      c.carried = Carried(c.type);
      if (!c.carried) c.kind = KindName(c.type);
      if (r.calculated.count({vcl::LowerCase(name), vcl::LowerCase(c.name)})) {
        c.carried = false;
        c.kind = "calculated";
      }
    }
    declaredRows = r.U32();
    r.inTable = true;
    columns = r.columns;
    notes_.assign(count, {});
    // Read to salvage, a table whose definition was left out as damaged
    // gives no rows either: they have no table to go to.
    if (!r.salvage || !LostInSalvage(name)) return true;
    while (NextRow(r.scratchRow)) {
    }
  }
}

bool RowReader::NextRow(std::vector<Cell>& cells) {
  Impl& r = *impl_;
  if (!r.inTable) return false;
  char f = r.Byte();
  if (f == kUnreadable && r.salvage) {
    NoteSalvage(
        "Table '" + r.table + "' could not be read (" + r.Bytes(r.U32()) + "); its rows are not in the new file.",
        r.table);
    f = r.Byte();
    if (f != kTableEnd) r.Fail("its reader's output is malformed");
  }
  if (f == kSkipped && r.salvage) {
    // What a salvaging read brought back of the table and skipped.
    const uint32_t rows = r.U32(), pages = r.U32(), lost = r.U32(), values = r.U32();
    if (!LostInSalvage(r.table)) NoteSalvagedTable(r.table, rows, pages, lost, values);
    f = r.Byte();
    if (f != kTableEnd) r.Fail("its reader's output is malformed");
  }
  if (f == kTableEnd) {
    r.inTable = false;
    return false;
  }
  if (f == kError) r.Fail(r.Bytes(r.U32()));
  if (f != kRow) r.Fail("its reader's output is malformed");
  cells.resize(r.columns.size());
  for (size_t i = 0; i < r.columns.size(); ++i) {
    Cell& cell = cells[i];
    cell.kind = Cell::Null;
    cell.bytes.clear();
    char tag = r.Byte();
    if (tag == kNull || tag == kNotRead) continue;
    if (tag != kValue) r.Fail("its reader's output is malformed");
    std::string raw = r.Bytes(r.U32());
    if (r.columns[i].carried) r.Decode(r.columns[i], std::move(raw), cell, notes_[i]);
  }
  return true;
}

}  // namespace access_engine
