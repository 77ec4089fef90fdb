// Repair of a damaged database file: a new file is built from the schema
// and from every row that can still be read, then takes the damaged file's
// place.
//
// The damaged file is read with our own page reader (PageFile.h), not
// through SQLite, so a damaged page costs only what is on it:
//  1. SQLite opens the file once, which rolls back a hot journal or
//     checkpoints a WAL, and then holds it locked while repair reads it.
//  2. The freelist is walked first: its pages hold deleted rows and are
//     never read as rows.
//  3. The schema is read from page 1's b-tree; leaves of it that no
//     readable page points to any more are found by their shape.
//  4. Every table's b-tree is walked from its root; each leaf cell that
//     decodes fully and consistently gives a row. Indexes are walked too,
//     only to know their pages.
//  5. Table leaf pages that no walk reached (the children of a damaged
//     interior page) are given to the one damaged table whose columns
//     their records fit, else kept in a lost_and_found table.
//  6. Indexes, views and triggers are made afresh from their SQL once the
//     rows are in; sqlite_sequence gets one row per table.
// Every stored text is checked before it runs (CheckStoredSchemaText): only
// the one CREATE statement of its kind runs. An object whose text is
// anything else is refused and reported, never run; a refused table's rows
// are kept in lost_and_found.
// The new file is written under DATABASE.repair-tmp, flushed, given the
// original's owner and mode, and renamed over the original.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/sqlite/PageFile.h"
#include "engine/sqlite/SqlText.h"
#include "engine/sqlite/Sqlite.h"
#include "engine/sqlite/SqliteEngine.h"

namespace sqlite_engine {

namespace {

using pages::BtreePage;
using pages::PageFile;
using pages::Record;
using pages::Value;

// One per thread: a repair on another thread does not replace it.
std::optional<RepairReport>& LastReport() {
  thread_local std::optional<RepairReport> report;
  return report;
}

[[noreturn]] void FailRepair(const std::string& fileName, const std::string& why) {
  Fail("Cannot repair '" + fileName + "': " + why);
}

// ---- The temporary file --------------------------------------------------------

// A file descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_ = -1;
};

// DATABASE.repair-tmp, created with O_EXCL and locked (flock) for as long as
// this repair runs. A later repair that finds the name taken tries the lock:
// when it gets it the repair that made the file is gone, and the file is
// removed; otherwise another repair is running and this one stops. Removed
// when the object goes unless it took the database's place.
class TempFile {
 public:
  TempFile(const std::string& fileName) : path_(fileName + ".repair-tmp"), fileName_(fileName) {
    for (int attempt = 0; attempt < 5 && fd_.Get() < 0; ++attempt) {
      Fd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (fd.Get() >= 0) {
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) FailRepair(fileName, "cannot lock '" + path_ + "'.");
        fd_ = std::move(fd);
        break;
      }
      if (errno != EEXIST) FailRepair(fileName, "cannot create '" + path_ + "': " + std::strerror(errno) + ".");
      RemoveStale();
    }
    if (fd_.Get() < 0) FailRepair(fileName, "cannot create '" + path_ + "'.");
    // A journal a killed repair left beside its file must not be played
    // back into this one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((path_ + suffix).c_str());
  }
  ~TempFile() {
    if (!renamed_) ::unlink(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  // Flushes the new file, gives it the original's owner and mode and
  // renames it over the original; then flushes the folder.
  void Replace(const struct stat& original) {
    if (::fchown(fd_.Get(), original.st_uid, original.st_gid) != 0)
      (void)!::fchown(fd_.Get(), static_cast<uid_t>(-1), original.st_gid);  // a group we are in, at least
    if (::fchmod(fd_.Get(), original.st_mode & 07777) != 0)
      FailRepair(fileName_,
                 std::string("cannot give the new file the mode of the old one: ") + std::strerror(errno) + ".");
    if (::fsync(fd_.Get()) != 0)
      FailRepair(fileName_, std::string("cannot flush the new file: ") + std::strerror(errno) + ".");
    SyncFolder();
    if (std::rename(path_.c_str(), fileName_.c_str()) != 0)
      FailRepair(fileName_, std::string("the repaired file cannot take its place: ") + std::strerror(errno) + ".");
    renamed_ = true;
    SyncFolder();
  }

 private:
  void SyncFolder() const {
    size_t slash = fileName_.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName_.substr(0, slash);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
  }

  void RemoveStale() {
    Fd old(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (old.Get() < 0) {
      if (errno == ENOENT) return;  // gone meanwhile: try again
      FailRepair(fileName_, "'" + path_ + "' is in the way and cannot be opened: " + std::strerror(errno) + ".");
    }
    struct stat held, named;
    if (::fstat(old.Get(), &held) != 0 || !S_ISREG(held.st_mode))
      FailRepair(fileName_, "'" + path_ + "' is in the way and is not a file a repair left.");
    if (::flock(old.Get(), LOCK_EX | LOCK_NB) != 0)
      FailRepair(fileName_, "another repair of it is running (it holds '" + path_ + "').");
    // The lock is ours: whoever made the file is gone. Remove it only if
    // the name still means the file we hold.
    if (::stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlink(path_.c_str());
  }

  std::string path_, fileName_;
  Fd fd_;
  bool renamed_ = false;
};

// Earlier versions named their temporary file DATABASE.repair-PID; those
// of processes that no longer run are removed.
void RemoveOldLeftovers(const std::string& fileName) {
  size_t slash = fileName.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
  std::string prefix = (slash == std::string::npos ? fileName : fileName.substr(slash + 1)) + ".repair-";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    std::string pid = name.substr(prefix.size());
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
    ::unlink((folder + "/" + name).c_str());
  }
}

// ---- What the damaged file holds -------------------------------------------------

struct SchemaEntry {
  std::string type, name, tblName, sql;
  int64_t rootPage = 0;
};

// Whether a record has the shape of a schema row.
std::optional<SchemaEntry> SchemaRow(const Record& r) {
  if (r.values.size() != 5 || r.truncated) return std::nullopt;
  const auto& v = r.values;
  if (v[0].kind != Value::Text || v[1].kind != Value::Text || v[2].kind != Value::Text) return std::nullopt;
  if (v[0].bytes != "table" && v[0].bytes != "index" && v[0].bytes != "view" && v[0].bytes != "trigger")
    return std::nullopt;
  if (v[3].kind != Value::Integer && v[3].kind != Value::Null) return std::nullopt;
  if (v[4].kind != Value::Text && v[4].kind != Value::Null) return std::nullopt;
  return SchemaEntry{v[0].bytes, v[1].bytes, v[2].bytes, v[4].bytes, v[3].kind == Value::Integer ? v[3].i : 0};
}

// ---- Keys and their order -------------------------------------------------------

// A key of a tree: a rowid (one integer), or the primary key's values of a
// WITHOUT ROWID table.
using Key = std::vector<Value>;

// How a table's tree orders its keys, so that a page can be checked to lie
// where the tree says it lies. `known` is false when the order cannot be
// reproduced here (a collation other than BINARY, NOCASE or RTRIM, or text
// stored as UTF-16, whose byte order differs): such a table's pages are
// taken only from its own walk, never adopted.
struct KeyOrder {
  enum class Collation { Binary, NoCase, Rtrim };
  struct Part {
    Collation collation = Collation::Binary;
    bool descending = false;
  };
  bool rowid = true;
  bool known = true;
  std::vector<Part> parts;  // WITHOUT ROWID: one per primary key column, in key order

  // A rowid table's key is the cell's rowid; a WITHOUT ROWID table's is
  // the record's first values.
  std::optional<Key> KeyOf(int64_t cellRowid, const Record& r) const {
    if (rowid) return Key{Value{Value::Integer, cellRowid, 0, {}}};
    if (r.values.size() < parts.size() || parts.empty()) return std::nullopt;
    return Key(r.values.begin(), r.values.begin() + static_cast<ptrdiff_t>(parts.size()));
  }
  int Compare(const Key& a, const Key& b) const {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      Collation c = i < parts.size() ? parts[i].collation : Collation::Binary;
      int r = CompareValues(a[i], b[i], c);
      if (r) return i < parts.size() && parts[i].descending ? -r : r;
    }
    return 0;
  }
  // Rowids: lo < key <= hi (an interior cell's key is the largest of its
  // left child's); other keys: lo < key < hi (the cell is itself an entry).
  bool Within(const Key& k, const std::optional<Key>& lo, const std::optional<Key>& hi) const {
    if (lo && Compare(k, *lo) <= 0) return false;
    if (hi) {
      int c = Compare(k, *hi);
      if (rowid ? c > 0 : c >= 0) return false;
    }
    return true;
  }
  // The key as bytes, equal for keys the order holds equal.
  std::string Serialized(const Key& k) const {
    std::string out;
    for (size_t i = 0; i < k.size(); ++i) {
      const Value& v = k[i];
      out += char('0' + v.kind);
      if (v.kind == Value::Integer || v.kind == Value::Real) {
        double d = v.kind == Value::Real ? v.r : double(v.i);
        if (v.kind == Value::Integer || d != double(int64_t(d))) {
          int64_t bits = v.kind == Value::Integer ? v.i : 0;
          if (v.kind == Value::Real) std::memcpy(&bits, &d, sizeof bits);
          out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
        } else {
          int64_t n = int64_t(d);  // 2.0 and 2 are one key
          out[out.size() - 1] = char('0' + Value::Integer);
          out.append(reinterpret_cast<const char*>(&n), sizeof n);
        }
      } else {
        std::string text = Folded(v, i < parts.size() ? parts[i].collation : Collation::Binary);
        out += std::to_string(text.size()) + ":" + text;
      }
    }
    return out;
  }

  static std::string Folded(const Value& v, Collation c) {
    std::string t = v.bytes;
    if (v.kind != Value::Text) return t;
    if (c == Collation::NoCase)
      for (char& ch : t)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (c == Collation::Rtrim)
      while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  // SQLite's order of values: NULL, numbers, text (by collation), blobs.
  static int CompareValues(const Value& a, const Value& b, Collation c) {
    auto rank = [](const Value& v) {
      return v.kind == Value::Null                               ? 0
             : v.kind == Value::Integer || v.kind == Value::Real ? 1
             : v.kind == Value::Text                             ? 2
                                                                 : 3;
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 1) {
      if (a.kind == Value::Integer && b.kind == Value::Integer) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
      long double x = a.kind == Value::Integer ? (long double)a.i : a.r;
      long double y = b.kind == Value::Integer ? (long double)b.i : b.r;
      return x < y ? -1 : x > y ? 1 : 0;
    }
    std::string x = ra == 2 ? Folded(a, c) : a.bytes, y = ra == 2 ? Folded(b, c) : b.bytes;
    int r = x.compare(y);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
};

// A range of keys a walk could not reach: a damaged page's, as its parent
// bounds it. No bound: the range is open on that side.
struct Gap {
  std::optional<Key> lo, hi;
};

// How each page of the damaged file has been accounted for.
enum class Use : uint8_t { Unknown, Tree, Overflow, Free };

struct Row {
  uint32_t page = 0;
  int64_t rowid = 0;
  Record record;
};

struct WalkStats {
  int64_t cellsLost = 0, rowsTruncated = 0, pagesDamaged = 0;
  bool metDamage = false;  // part of the tree could not be reached
  std::vector<Gap> gaps;   // the keys it could not reach (walks with a key order only)
};

class Reader {
 public:
  explicit Reader(PageFile& file) : file_(file), use_(file.PageCount() + 1, Use::Unknown) {}

  void MarkFree(uint32_t page) {
    if (page <= file_.PageCount()) use_[page] = Use::Free;
  }
  bool Known(uint32_t page) const { return page < use_.size() && use_[page] != Use::Unknown; }

  // Walks the b-tree from `root` (a table b-tree when `table`), handing
  // every row `accept` takes to `onRow` (index b-trees: every record,
  // rowid 0).
  // Without an `order`, a leaf none of whose records `accept` takes is not
  // a page of this tree (a damaged pointer led to it): it is left for its
  // owner. With one (a table's walk), a page is the tree's only when all
  // of it holds together: every record that decodes is taken by `accept`,
  // its keys ascend and lie within the range its parent gives it (the
  // root's is everything). Any other page is not taken: its range is
  // recorded as a gap, and the page is left for the pass over unlinked pages.
  // `veto`, when given, may refuse a page whose cells otherwise fit.
  using Veto = std::function<bool(uint32_t page, const std::vector<std::optional<pages::Cell>>& cells)>;
  template <class Accept, class OnRow>
  WalkStats Walk(uint32_t root, bool table, Accept&& accept, OnRow&& onRow, const KeyOrder* order = nullptr,
                 const Veto* veto = nullptr) {
    WalkStats stats;
    if (order && !order->known) order = nullptr;
    veto_ = veto;
    Visit(root, table, 0, stats, accept, onRow, order, Gap{});
    veto_ = nullptr;
    return stats;
  }

  // The pages a b-tree's pointers lead to from `root`, read without taking
  // any: what a tree would claim.
  void Reach(uint32_t root, std::unordered_set<uint32_t>& reached) const {
    std::vector<std::pair<uint32_t, int>> todo{{root, 0}};
    while (!todo.empty()) {
      auto [number, depth] = todo.back();
      todo.pop_back();
      if (depth > 40 || number < 1 || number > file_.PageCount() || !reached.insert(number).second) continue;
      auto page = file_.ReadBtreePage(number);
      if (!page || page->IsLeaf()) continue;
      for (size_t i = 0; i < page->cells.size(); ++i)
        if (auto cell = file_.ReadCell(*page, i, [](uint32_t) { return false; }))
          todo.emplace_back(cell->leftChild, depth + 1);
      todo.emplace_back(page->rightChild, depth + 1);
    }
  }

  // The cells of a page no walk reached; marks the page and its overflow
  // pages as used.
  std::vector<Row> TakeOrphan(const BtreePage& page, int64_t* cellsLost) {
    std::vector<Row> rows;
    for (size_t i = 0; i < page.cells.size(); ++i) {
      auto cell = file_.ReadCell(page, i, Blocked());
      if (!cell) {
        ++*cellsLost;
        continue;
      }
      for (uint32_t p : cell->overflowPages) use_[p] = Use::Overflow;
      rows.push_back({page.number, cell->rowid, std::move(cell->record)});
    }
    use_[page.number] = Use::Tree;
    return rows;
  }

 private:
  std::function<bool(uint32_t)> Blocked() const {
    return [this](uint32_t p) { return p >= use_.size() || use_[p] != Use::Unknown; };
  }

  static void Lost(WalkStats& stats, const Gap& range) {
    ++stats.pagesDamaged;
    stats.metDamage = true;
    stats.gaps.push_back(range);
  }

  template <class Accept, class OnRow>
  void Visit(uint32_t number, bool table, int depth, WalkStats& stats, Accept& accept, OnRow& onRow,
             const KeyOrder* order, const Gap& range) {
    // SQLite's own trees are never deeper than 20 levels.
    if (depth > 40 || number < 1 || number > file_.PageCount() || use_[number] != Use::Unknown)
      return Lost(stats, range);
    auto page = file_.ReadBtreePage(number);
    if (!page || page->IsTable() != table) return Lost(stats, range);
    std::vector<std::optional<pages::Cell>> cells;
    cells.reserve(page->cells.size());
    for (size_t i = 0; i < page->cells.size(); ++i) cells.push_back(file_.ReadCell(*page, i, Blocked()));
    // The keys of the cells that decode, checked against the range and
    // each other.
    if (veto_ && (*veto_)(number, cells)) return Lost(stats, range);
    std::vector<std::optional<Key>> keys(cells.size());
    const bool hasRecord = page->type != BtreePage::TableInterior;
    if (order) {
      const std::optional<Key>* previous = &range.lo;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i]) continue;
        if (hasRecord && !accept(cells[i]->record)) return Lost(stats, range);
        // Interior cells of a table tree carry a rowid key; the rowid of
        // a leaf cell is its key.
        keys[i] = order->KeyOf(cells[i]->rowid, cells[i]->record);
        // Keys ascend strictly, above the range's low end and up to its high one.
        if (!keys[i] || !order->Within(*keys[i], *previous, range.hi)) return Lost(stats, range);
        previous = &keys[i];
      }
    }
    if (page->IsLeaf()) {
      int64_t undecoded = 0;
      size_t fitting = 0, decoded = 0;
      for (const auto& cell : cells) {
        if (!cell) {
          ++undecoded;
          continue;
        }
        ++decoded;
        fitting += accept(cell->record) ? 1 : 0;
      }
      if (decoded && fitting == 0) return Lost(stats, range);
      use_[number] = Use::Tree;
      int64_t lost = undecoded;
      for (auto& cell : cells) {
        if (!cell) continue;
        if (!accept(cell->record)) {
          ++lost;
          continue;
        }
        for (uint32_t p : cell->overflowPages) use_[p] = Use::Overflow;
        if (cell->record.truncated) ++stats.rowsTruncated;
        onRow(Row{number, cell->rowid, std::move(cell->record)});
      }
      stats.cellsLost += lost;
      if (lost) stats.metDamage = true;
      return;
    }
    use_[number] = Use::Tree;
    // A child's range: from the key of the last cell before it that
    // decoded to the key of its own cell (or of the next that decoded).
    auto bound = [&](size_t from) -> std::optional<Key> {
      for (size_t j = from; j < keys.size(); ++j)
        if (keys[j]) return keys[j];
      return range.hi;
    };
    std::optional<Key> lo = range.lo;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (!cells[i]) {
        // A child that cannot be found.
        if (order)
          Lost(stats, Gap{lo, bound(i)});
        else
          ++stats.pagesDamaged, stats.metDamage = true;
        continue;
      }
      for (uint32_t p : cells[i]->overflowPages) use_[p] = Use::Overflow;
      Visit(cells[i]->leftChild, table, depth + 1, stats, accept, onRow, order, Gap{lo, keys[i]});
      if (page->type == BtreePage::IndexInterior) {
        if (accept(cells[i]->record))
          onRow(Row{number, 0, std::move(cells[i]->record)});
        else
          ++stats.cellsLost;
      }
      if (order) lo = keys[i];
    }
    Visit(page->rightChild, table, depth + 1, stats, accept, onRow, order, Gap{order ? lo : std::nullopt, range.hi});
  }

  PageFile& file_;
  std::vector<Use> use_;
  const Veto* veto_ = nullptr;
};

// ---- The new file's tables ------------------------------------------------------

enum class Affinity { Integer, Text, Blob, Real, Numeric };

// The affinity SQLite gives a declared type.
Affinity AffinityOf(const std::string& declared) {
  std::string t = Lower(declared);
  if (t.find("int") != std::string::npos) return Affinity::Integer;
  if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos || t.find("text") != std::string::npos)
    return Affinity::Text;
  if (t.find("blob") != std::string::npos || t.empty()) return Affinity::Blob;
  if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos || t.find("doub") != std::string::npos)
    return Affinity::Real;
  return Affinity::Numeric;
}

struct Column {
  std::string name;
  std::string declared;  // the declared type, lower case
  Affinity affinity = Affinity::Blob;
  bool notNull = false;
  bool rowidAlias = false;  // INTEGER PRIMARY KEY: stored as NULL, the value is the rowid
  bool generated = false;   // a stored generated column: in the record, not inserted
};

// A table of the new file, with its columns in the order its records store them.
struct Table {
  std::string name;
  bool withoutRowid = false;
  bool strict = false;
  std::vector<Column> stored;
  std::string rowidName;                // how the rowid is named in an INSERT; empty if it cannot be
  std::map<size_t, Statement> inserts;  // by record length
  KeyOrder order;
  // The key of every row recovered, with a digest of its record: a copy of
  // a row seen again is told from another row under the same key. Rowids
  // by number (a large table's rows cost 16 bytes each), other keys as bytes.
  std::unordered_map<int64_t, uint64_t> rowidsRecovered;
  std::unordered_map<std::string, uint64_t> keysRecovered;
  // The digest of the row recovered under the key, if any.
  std::optional<uint64_t> Recovered(const Key& key) const {
    if (order.rowid) {
      auto it = rowidsRecovered.find(key.at(0).i);
      return it == rowidsRecovered.end() ? std::nullopt : std::optional<uint64_t>(it->second);
    }
    auto it = keysRecovered.find(order.Serialized(key));
    return it == keysRecovered.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  }
  // Records the key; false when it was recovered before.
  bool Recover(const Key& key, uint64_t digest) {
    return order.rowid ? rowidsRecovered.emplace(key.at(0).i, digest).second
                       : keysRecovered.emplace(order.Serialized(key), digest).second;
  }
  WalkStats walk;
  RepairTableReport report;
};

// The table as the new file has made it; `utf8`: the file stores its text
// as UTF-8, so that text keys can be put in order here.
Table DescribeTable(Connection& dst, const std::string& name, bool utf8) {
  Table t;
  t.name = name;
  t.report.name = name;
  {
    Statement s(dst.Get(), "SELECT wr, strict FROM pragma_table_list WHERE schema = 'main' AND name = ?");
    s.Bind(1, name);
    if (s.Step()) {
      t.withoutRowid = s.Int(0) != 0;
      t.strict = s.Int(1) != 0;
    }
  }
  struct Info {
    Column col;
    int pk = 0;
  };
  std::vector<Info> infos;
  std::set<std::string> names;
  {
    Statement s(dst.Get(), "SELECT name, type, \"notnull\", pk, hidden FROM pragma_table_xinfo(?)");
    s.Bind(1, name);
    while (s.Step()) {
      int hidden = static_cast<int>(s.Int(4));
      if (hidden == 2 || hidden == 1) continue;  // virtual generated (not stored) or hidden
      Info i;
      i.col.name = s.Text(0);
      i.col.declared = Lower(s.Text(1));
      i.col.affinity = AffinityOf(s.Text(1));
      i.col.notNull = s.Int(2) != 0;
      i.col.generated = hidden == 3;
      i.pk = static_cast<int>(s.Int(3));
      names.insert(Lower(i.col.name));
      infos.push_back(std::move(i));
    }
  }
  if (t.withoutRowid) {
    // The primary key's columns first, in key order, then the others.
    std::stable_sort(infos.begin(), infos.end(), [](const Info& a, const Info& b) {
      if ((a.pk > 0) != (b.pk > 0)) return a.pk > 0;
      return a.pk > 0 && a.pk < b.pk;
    });
    // Its key: the primary key's columns, each with its collation and
    // direction. They are never NULL.
    t.order.rowid = false;
    t.order.known = utf8;
    Statement s(dst.Get(),
                "SELECT x.coll, x.\"desc\" FROM pragma_index_list(?1) AS l, pragma_index_xinfo(l.name) AS x "
                "WHERE l.origin = 'pk' AND x.key = 1 ORDER BY x.seqno");
    s.Bind(1, name);
    while (s.Step()) {
      KeyOrder::Part part;
      std::string collation = Lower(s.Text(0));
      if (collation == "nocase")
        part.collation = KeyOrder::Collation::NoCase;
      else if (collation == "rtrim")
        part.collation = KeyOrder::Collation::Rtrim;
      else if (collation != "binary")
        t.order.known = false;
      part.descending = s.Int(1) != 0;
      t.order.parts.push_back(part);
    }
    if (t.order.parts.empty()) t.order.known = false;
    for (size_t k = 0; k < t.order.parts.size() && k < infos.size(); ++k) infos[k].col.notNull = true;
  } else {
    // SQLite names the column a rowid resolves to: its INTEGER PRIMARY KEY if it has one.
    for (const char* alias : {"rowid", "_rowid_", "oid"}) {
      if (names.count(alias)) continue;
      Statement s(dst.Get(), std::string("SELECT ") + alias + " FROM " + Quote(name));
      const char* origin = sqlite3_column_origin_name(s.Get(), 0);
      std::string column = origin ? origin : alias;
      t.rowidName = column;
      for (auto& i : infos)
        if (SameName(i.col.name, column)) i.col.rowidAlias = true;
      break;
    }
  }
  for (auto& i : infos) t.stored.push_back(std::move(i.col));
  return t;
}

// Whether a text is one SQLite would have stored as a number in a column
// of numeric, integer or real affinity: an integer of up to 18 digits,
// nothing around it (the certain case; anything else is let through).
bool TextThatBecomesANumber(const Value& v) {
  const std::string& t = v.bytes;
  size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (t.size() <= i || t.size() - i > 18) return false;
  return t.find_first_not_of("0123456789", i) == std::string::npos;
}

// Whether a record can be a row of the table: no more values than the table
// stores (rows older than an added column have fewer), NULL where the rowid
// alias is, nothing NULL where NOT NULL, and each value of a kind the
// column can hold: text affinity turns numbers into text, integer and
// numeric affinity a whole real into an integer, numeric kinds an integer's
// text into a number; a STRICT table holds only its declared kinds.
bool Fits(const Record& r, const Table& t) {
  size_t n = r.serialTypes.size();
  if (n == 0 || n > t.stored.size() || n != r.values.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    uint64_t type = r.serialTypes[i];
    const Column& c = t.stored[i];
    const Value& v = r.values[i];
    if (c.rowidAlias) {
      if (type != 0) return false;
      continue;
    }
    if (v.kind == Value::Null) {
      if (c.notNull) return false;
      continue;
    }
    if (t.strict) {
      const std::string& d = c.declared;
      bool number = v.kind == Value::Integer || v.kind == Value::Real;
      if ((d == "int" || d == "integer") && v.kind != Value::Integer) return false;
      if (d == "real" && !number) return false;
      if (d == "text" && v.kind != Value::Text) return false;
      if (d == "blob" && v.kind != Value::Blob) return false;
      continue;
    }
    switch (c.affinity) {
      case Affinity::Text:
        if (v.kind == Value::Integer || v.kind == Value::Real) return false;
        break;
      case Affinity::Integer:
      case Affinity::Numeric:
        if (v.kind == Value::Real && std::abs(v.r) < 9.0e15 && v.r == double(int64_t(v.r))) return false;
        [[fallthrough]];
      case Affinity::Real:
        if (v.kind == Value::Text && TextThatBecomesANumber(v)) return false;
        break;
      case Affinity::Blob:
        break;
    }
  }
  return true;
}

// A digest of a record's values, to tell a second copy of a row from
// another row under the same key.
uint64_t Digest(const Record& r) {
  // FNV-1a over each value's kind and bytes.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  for (const auto& v : r.values) {
    const char kind = char(v.kind);
    mix(&kind, 1);
    if (v.kind == Value::Integer) mix(&v.i, sizeof v.i);
    if (v.kind == Value::Real) mix(&v.r, sizeof v.r);
    if (v.kind == Value::Text || v.kind == Value::Blob) {
      const uint64_t n = v.bytes.size();
      mix(&n, sizeof n);
      mix(v.bytes.data(), v.bytes.size());
    }
  }
  return h;
}

void BindValue(Statement& s, int index, const Value& v) {
  switch (v.kind) {
    case Value::Null:
      s.BindNull(index);
      break;
    case Value::Integer:
      s.Bind(index, v.i);
      break;
    case Value::Real:
      s.Bind(index, v.r);
      break;
    case Value::Text:
      s.Bind(index, std::string_view(v.bytes));
      break;
    case Value::Blob:
      s.BindBlob(index, v.bytes.data(), static_cast<int>(v.bytes.size()));
      break;
  }
}

bool IsRefusal(const ole::EOleException& e) {
  int primary = e.ErrorCode & 0xFF;
  return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG;
}

// Puts one recovered row into the new table; false when the table refuses it.
bool Insert(Connection& dst, Table& t, const Row& row) {
  const size_t n = row.record.values.size();
  auto it = t.inserts.find(n);
  if (it == t.inserts.end()) {
    std::string cols, marks;
    auto add = [&](const std::string& name) {
      cols += (cols.empty() ? "" : ", ") + Quote(name);
      marks += marks.empty() ? "?" : ", ?";
    };
    if (!t.withoutRowid && !t.rowidName.empty()) add(t.rowidName);
    for (size_t i = 0; i < n; ++i)
      if (!t.stored[i].rowidAlias && !t.stored[i].generated) add(t.stored[i].name);
    std::string sql = cols.empty() ? "INSERT INTO " + Quote(t.name) + " DEFAULT VALUES"
                                   : "INSERT INTO " + Quote(t.name) + " (" + cols + ") VALUES (" + marks + ")";
    it = t.inserts.emplace(n, Statement(dst.Get(), sql)).first;
  }
  Statement& s = it->second;
  int k = 1;
  if (!t.withoutRowid && !t.rowidName.empty()) s.Bind(k++, row.rowid);
  for (size_t i = 0; i < n; ++i)
    if (!t.stored[i].rowidAlias && !t.stored[i].generated) BindValue(s, k++, row.record.values[i]);
  try {
    s.Run();
  } catch (const ole::EOleException& e) {
    s.Reset();
    if (!IsRefusal(e)) throw;
    return false;
  }
  return true;
}

// Adds a recovered row to its table: keys already recovered are skipped
// (the copy on a page a walk reached wins over an adopted one).
void AddRow(Connection& dst, Table& t, const Row& row) {
  if (row.record.values.size() > t.stored.size()) {
    ++t.report.cellsLost;
    return;
  }
  if (!t.withoutRowid) {
    if (!t.rowidsRecovered.emplace(row.rowid, Digest(row.record)).second) {
      ++t.report.duplicatesSkipped;
      return;
    }
  } else if (auto key = t.order.KeyOf(row.rowid, row.record)) {
    if (!t.Recover(*key, Digest(row.record))) {
      ++t.report.duplicatesSkipped;
      return;
    }
  }
  if (Insert(dst, t, row))
    ++t.report.rowsRecovered;
  else
    ++t.report.rowsRefused;
  if (row.record.truncated) ++t.report.rowsTruncated;
}

// Whether the rows of a page no walk reached can be the table's: every
// record fits its columns, the keys ascend, and each is either a row
// already recovered (the same record: a stale copy of its page) or lies in
// one range of keys the table's walk could not reach. A key recovered with
// another record, keys out of order, or keys outside every such range mean
// the page is another tree's (or a copy from one).
bool Belongs(const std::vector<Row>& rows, const Table& t, bool exact) {
  if (!t.order.known || rows.empty()) return false;
  std::optional<Key> previous;
  const Gap* gap = nullptr;
  for (const Row& r : rows) {
    if (!Fits(r.record, t) || (exact && r.record.values.size() != t.stored.size())) return false;
    auto key = t.order.KeyOf(r.rowid, r.record);
    if (!key || (previous && t.order.Compare(*previous, *key) >= 0)) return false;
    if (auto was = t.Recovered(*key)) {
      if (*was != Digest(r.record)) return false;
    } else if (gap) {
      if (!t.order.Within(*key, gap->lo, gap->hi)) return false;
    } else {
      for (const Gap& g : t.walk.gaps)
        if (t.order.Within(*key, g.lo, g.hi)) {
          gap = &g;
          break;
        }
      if (!gap) return false;
    }
    previous = std::move(key);
  }
  return true;
}

// Whether every record of an index b-tree page reads as an entry of an
// index on a rowid table already recovered: its last value a rowid of the
// table, each other value one of that row's. Such a page may be an index's
// that no walk reached (its schema row lost) as well as a WITHOUT ROWID
// table's, so it is not given to the table.
bool LooksLikeIndexEntries(Connection& dst, const std::vector<Row>& rows, const std::vector<Table>& tables) {
  auto rowidOf = [](const Record& r) -> std::optional<int64_t> {
    if (r.values.size() < 2 || r.values.back().kind != Value::Integer) return std::nullopt;
    return r.values.back().i;
  };
  for (const Table& t : tables) {
    if (t.withoutRowid || t.rowidName.empty()) continue;
    Statement row(dst.Get(), "SELECT * FROM " + Quote(t.name) + " WHERE " + Quote(t.rowidName) + " = ?");
    bool all = true;
    for (const Row& r : rows) {
      auto rowid = rowidOf(r.record);
      if (!rowid || !t.Recovered(Key{Value{Value::Integer, *rowid, 0, {}}})) {
        all = false;
        break;
      }
      row.Reset();
      row.Bind(1, *rowid);
      if (!row.Step()) {
        all = false;
        break;
      }
      for (size_t i = 0; i + 1 < r.record.values.size() && all; ++i) {
        const Value& v = r.record.values[i];
        bool found = false;
        for (int c = 0; c < sqlite3_column_count(row.Get()) && !found; ++c) {
          int type = sqlite3_column_type(row.Get(), c);
          switch (v.kind) {
            case Value::Null:
              found = type == SQLITE_NULL;
              break;
            case Value::Integer:
              found = type == SQLITE_INTEGER && sqlite3_column_int64(row.Get(), c) == v.i;
              break;
            case Value::Real:
              found = type == SQLITE_FLOAT && sqlite3_column_double(row.Get(), c) == v.r;
              break;
            case Value::Text:
            case Value::Blob: {
              if (type != (v.kind == Value::Text ? SQLITE_TEXT : SQLITE_BLOB)) break;
              const void* p = v.kind == Value::Text ? static_cast<const void*>(sqlite3_column_text(row.Get(), c))
                                                    : sqlite3_column_blob(row.Get(), c);
              size_t n = static_cast<size_t>(sqlite3_column_bytes(row.Get(), c));
              found = n == v.bytes.size() && (n == 0 || std::memcmp(p, v.bytes.data(), n) == 0);
              break;
            }
          }
        }
        all = found;
      }
      if (!all) break;
    }
    row.Reset();
    if (all) return true;
  }
  return false;
}

// Makes an object of the old schema again from its stored text, as the one
// CREATE statement of its kind that the text must be: a text that is not
// (a crafted file can hold any text there, with ATTACH, VACUUM INTO or
// anything else after the first statement) never runs, and is recorded in
// the report as refused.
enum class Made { Yes, Refused, Failed };
Made MakeAgain(Connection& dst, const SchemaEntry& e, RepairReport& report, std::string* error) {
  auto kind = SchemaObjectKindOf(e.type);
  StoredSchemaText text = kind ? CheckStoredSchemaText(dst.Get(), e.sql, *kind) : StoredSchemaText{};
  if (!kind) text.refusal = "its type '" + Printable(e.type) + "' is not one of a schema object";
  if (text.Refused()) {
    report.refused.push_back({e.type, e.name, text.refusal});
    return Made::Refused;
  }
  if (auto failure = text.Run()) {
    *error = *failure;
    return Made::Failed;
  }
  return Made::Yes;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads the header, the page geometry and the schema; fails (nothing
// written yet) when no schema can be found.
struct Source {
  std::optional<pages::FileHeader> header;
  std::vector<SchemaEntry> schema;
};

// The header and the page geometry.
std::optional<pages::FileHeader> ReadGeometry(const std::string& fileName, PageFile& file, RepairReport& report) {
  auto prefix = file.ReadPrefix(100);
  auto header = pages::ParseHeader(prefix.data(), prefix.size());
  if (header) {
    file.SetGeometry(header->pageSize, header->reserved, header->encoding, header->largestRoot != 0);
  } else {
    auto size = file.GuessPageSize();
    if (!size) FailRepair(fileName, "its header is damaged and no page of it reads as a database page.");
    file.SetGeometry(*size, 0, pages::TextEncoding::Utf8, false);
    report.notes.push_back("The file header is damaged: page size taken as " + std::to_string(*size) +
                           " from the pages; user_version, application_id and auto_vacuum could not be read and "
                           "are 0; text taken as UTF-8.");
  }
  return header;
}

// The free pages, then the schema. Fails (nothing written yet) when no
// schema can be found.
Source ReadSource(const std::string& fileName, PageFile& file, Reader* reader,
                  const std::optional<pages::FileHeader>& header, RepairReport& report) {
  Source src;
  src.header = header;
  if (src.header && src.header->freelistTrunk) {
    bool complete = true;
    auto freePages = file.FreelistPages(src.header->freelistTrunk, &complete);
    for (uint32_t p : freePages) reader->MarkFree(p);
    if (!complete || freePages.size() != src.header->freelistCount)
      report.notes.push_back("The list of free pages is damaged: " +
                             Plural(int64_t(freePages.size()), "free page was", "free pages were") + " found of " +
                             std::to_string(src.header->freelistCount) +
                             "; pages left off it may give back deleted rows.");
  }
  // The schema: page 1's b-tree, and when part of it cannot be reached,
  // leaves of schema rows no readable page points to.
  std::set<std::string> names;
  auto take = [&](const Record& r) {
    auto e = SchemaRow(r);
    if (e && names.insert(Lower(e->name)).second) src.schema.push_back(std::move(*e));
  };
  WalkStats stats = reader->Walk(
      1, true, [](const Record& r) { return SchemaRow(r).has_value(); }, [&](Row&& row) { take(row.record); });
  if (stats.metDamage || stats.cellsLost) {
    int64_t adopted = 0;
    for (uint32_t p = 2; p <= file.PageCount(); ++p) {
      if (reader->Known(p) || file.IsPointerMapPage(p) || file.IsLockBytePage(p)) continue;
      auto page = file.ReadBtreePage(p);
      if (!page || page->type != BtreePage::TableLeaf || page->cells.empty()) continue;
      bool all = true;
      std::vector<Record> records;
      for (size_t i = 0; i < page->cells.size() && all; ++i) {
        auto cell = file.ReadCell(*page, i, [](uint32_t) { return false; });
        all = cell && SchemaRow(cell->record);
        if (all) records.push_back(std::move(cell->record));
      }
      if (!all) continue;
      int64_t lost = 0;
      reader->TakeOrphan(*page, &lost);
      for (const auto& r : records) take(r);
      ++adopted;
    }
    report.notes.push_back("The schema's b-tree is damaged (" + Plural(stats.pagesDamaged, "page", "pages") +
                           " unreadable, " + Plural(stats.cellsLost, "entry", "entries") + " unreadable); " +
                           Plural(adopted, "page of schema rows was", "pages of schema rows were") +
                           " found by their shape. Tables whose schema rows are lost are not in the new file; "
                           "their pages go to lost_and_found.");
  }
  if (src.schema.empty())
    FailRepair(fileName,
               stats.metDamage
                   ? "its first page is damaged and no part of its schema can be read; the file is left as it was."
                   : "it holds no schema to rebuild.");
  return src;
}

// The damaged file as repair finds it: not a link, a regular file, no
// other hard link. Its state, for the new file's owner and mode.
struct stat CheckRepairable(const std::string& fileName) {
  struct stat original;
  if (::lstat(fileName.c_str(), &original) != 0) FailRepair(fileName, std::strerror(errno) + std::string("."));
  if (S_ISLNK(original.st_mode)) FailRepair(fileName, "it is a symbolic link; repair the file it points to.");
  if (!S_ISREG(original.st_mode)) FailRepair(fileName, "it is not a regular file.");
  if (original.st_nlink > 1)
    FailRepair(fileName, "it has other hard links, which a repaired copy would no longer share.");
  return original;
}

// SQLite first: it rolls back a hot journal or checkpoints a WAL, so that
// the pages read below are those of the last committed state. It then
// keeps the file locked against writers until the new file has replaced
// it. A file SQLite cannot read at all is still read page by page. `wal`:
// whether the file was in WAL mode.
void SettleAndLock(const std::string& fileName, Connection& lock, bool& wal) {
  sqlite3_busy_timeout(lock.Get(), 5000);
  wal = false;
  try {
    lock.QueryInt("SELECT count(*) FROM sqlite_schema");
    {
      Statement mode(lock.Get(), "PRAGMA journal_mode");
      wal = mode.Step() && Lower(mode.Text(0)) == "wal";
    }
    if (wal) lock.Exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE");
  } catch (const ole::EOleException&) {
  }
  try {
    lock.Exec("BEGIN EXCLUSIVE");
  } catch (const ole::EOleException&) {
  }
  for (const char* suffix : {"-journal", "-wal"}) {
    struct stat st;
    if (::stat((fileName + suffix).c_str(), &st) == 0 && st.st_size > 0)
      FailRepair(fileName, std::string("its ") + (suffix + 1) + " file '" + fileName + suffix +
                               "' holds changes SQLite could not settle; the file is left as it was.");
  }
}

// The new file's settings, as the damaged file's header gives them.
std::string NewFilePragmas(const PageFile& file, const Source& source) {
  std::string pragmas = "PRAGMA page_size=" + std::to_string(file.PageSize()) + ";";
  if (source.header) {
    const auto& h = *source.header;
    const char* encoding = h.encoding == pages::TextEncoding::Utf16le   ? "UTF-16le"
                           : h.encoding == pages::TextEncoding::Utf16be ? "UTF-16be"
                                                                        : "UTF-8";
    pragmas += std::string(" PRAGMA encoding='") + encoding + "'; PRAGMA auto_vacuum=" +
               std::to_string(h.largestRoot == 0    ? 0
                              : h.incrementalVacuum ? 2
                                                    : 1) +
               "; PRAGMA user_version=" + std::to_string(h.userVersion) +
               "; PRAGMA application_id=" + std::to_string(h.applicationId) + ";";
  }
  return pragmas;
}

// One repair's work on the new file, step by step: the tables made, their
// trees walked, the rows of refused tables and of unlinked pages placed,
// then counters, the other objects and the report.
class Rebuilder {
 public:
  Rebuilder(PageFile& file, Reader& reader, const Source& source, Connection& dst, RepairReport& report)
      : file_(file), reader_(&reader), schema_(source.schema), source_(source), dst_(dst), report_(report) {}

  void Run() {
    MakeTables();
    WalkTables();
    KeepRefusedTablesRows();
    PlaceUnlinkedPages();
    WriteLostAndFound();
    KeepCounters();
    MakeOtherObjects();
  }
  // After the commit: each table's walk counted into its report.
  void FoldReports() {
    for (auto& t : tables_) {
      t.report.cellsLost += t.walk.cellsLost;
      t.report.pagesDamaged += t.walk.pagesDamaged;
      report_.rowsRecovered += t.report.rowsRecovered;
      if (t.report.HasLoss()) ++report_.tablesWithLoss;
      report_.tables.push_back(std::move(t.report));
    }
  }
  void ForgetStatements() {
    for (auto& t : tables_) t.inserts.clear();
  }

 private:
  bool ValidRoot(int64_t root) const { return root >= 1 && root <= file_.PageCount(); }

  // Tables first, with their columns as the new file sees them.
  void MakeTables() {
    const bool utf8 = !source_.header || source_.header->encoding == pages::TextEncoding::Utf8;
    for (const auto& e : schema_) {
      if (e.type != "table") continue;
      if (Lower(e.name).rfind("sqlite_", 0) == 0) {
        walkOnly_.push_back(&e);
        continue;
      }
      if (e.sql.empty()) continue;
      std::string error;
      switch (MakeAgain(dst_, e, report_, &error)) {
        case Made::Yes:
          tables_.push_back(DescribeTable(dst_, e.name, utf8));
          break;
        case Made::Refused:
          refusedTables_.emplace_back(&e, report_.refused.size() - 1);
          break;
        case Made::Failed:
          report_.notes.push_back("Table '" + Printable(e.name) + "' could not be made again (" + error +
                                  "); its rows are not in the new file.");
          break;
      }
    }
  }

  // The rows a walk reaches go straight into the new file.
  void WalkTables() {
    auto rootOf = [&](const std::string& name) -> int64_t {
      for (const auto& e : schema_)
        if (e.type == "table" && SameName(e.name, name)) return e.rootPage;
      return 0;
    };
    // The pages the indexes' pointers lead to. A WITHOUT ROWID table's
    // walk that reaches one of them whose records read as that index's
    // entries (a damaged or crafted pointer led it there) does not take it.
    std::unordered_set<uint32_t> indexReach;
    for (const auto& e : schema_)
      if (e.type == "index" && ValidRoot(e.rootPage)) reader_->Reach(static_cast<uint32_t>(e.rootPage), indexReach);
    const Reader::Veto indexPage = [&](uint32_t page, const std::vector<std::optional<pages::Cell>>& cells) {
      if (!indexReach.count(page)) return false;
      std::vector<Row> rows;
      for (const auto& c : cells)
        if (c) rows.push_back(Row{page, 0, c->record});
      return !rows.empty() && LooksLikeIndexEntries(dst_, rows, tables_);
    };
    // Rowid tables first: the index check reads their rows.
    std::stable_partition(tables_.begin(), tables_.end(), [](const Table& t) { return !t.withoutRowid; });
    for (auto& t : tables_) {
      int64_t root = rootOf(t.name);
      if (root == 0) continue;  // a virtual table: no pages of its own
      if (!ValidRoot(root)) {
        t.walk.pagesDamaged = 1;
        t.walk.metDamage = true;
        t.walk.gaps.push_back(Gap{});
        continue;
      }
      t.walk = reader_->Walk(
          static_cast<uint32_t>(root), !t.withoutRowid, [&](const Record& r) { return Fits(r, t); },
          [&](Row&& row) { AddRow(dst_, t, row); }, &t.order, t.withoutRowid ? &indexPage : nullptr);
    }
    for (const SchemaEntry* e : walkOnly_) {
      if (!ValidRoot(e->rootPage)) continue;
      bool isSequence = SameName(e->name, "sqlite_sequence");
      reader_->Walk(
          static_cast<uint32_t>(e->rootPage), true, [](const Record&) { return true; },
          [&](Row&& row) {
            const auto& v = row.record.values;
            if (isSequence && v.size() == 2 && v[0].kind == Value::Text && v[1].kind == Value::Integer) {
              auto [it, fresh] = oldSequence_.emplace(v[0].bytes, v[1].i);
              if (!fresh) it->second = std::max(it->second, v[1].i);
            }
          });
    }
    for (const auto& e : schema_)
      if (e.type == "index" && ValidRoot(e.rootPage))
        indexDamaged_ =
            reader_
                ->Walk(
                    static_cast<uint32_t>(e.rootPage), false, [](const Record&) { return true; }, [](Row&&) {})
                .metDamage ||
            indexDamaged_;
    withoutRowidDamaged_ =
        std::any_of(tables_.begin(), tables_.end(), [](const Table& t) { return t.withoutRowid && t.walk.metDamage; });
  }

  // The rows of a table whose text was refused are kept as they are, in
  // lost_and_found: its tree is walked after every other, so that it
  // takes no page of theirs.
  void KeepRefusedTablesRows() {
    for (const auto& [e, at] : refusedTables_) {
      int64_t kept = 0;
      if (ValidRoot(e->rootPage)) {
        auto root = file_.ReadBtreePage(static_cast<uint32_t>(e->rootPage));
        std::set<uint32_t> pagesOfRows;
        if (root)
          reader_->Walk(
              static_cast<uint32_t>(e->rootPage), root->IsTable(), [](const Record&) { return true; },
              [&](Row&& row) {
                pagesOfRows.insert(row.page);
                lostColumns_ = std::max(lostColumns_, row.record.values.size());
                lost_.push_back(std::move(row));
                ++kept;
              });
        report_.lostAndFoundPages += int64_t(pagesOfRows.size());
      }
      report_.refused[at].rowsKept = kept;
    }
  }

  // Pages no walk reached: table leaves, and index b-tree pages when a
  // WITHOUT ROWID table lost part of its tree (its rows are on both its
  // leaves and its interior pages).
  void PlaceUnlinkedPages() {
    for (uint32_t p = 2; p <= file_.PageCount(); ++p) {
      if (reader_->Known(p) || file_.IsPointerMapPage(p) || file_.IsLockBytePage(p)) continue;
      auto page = file_.ReadBtreePage(p);
      if (!page || page->cells.empty()) continue;
      const bool tableLeaf = page->type == BtreePage::TableLeaf;
      if (!tableLeaf && (page->type == BtreePage::TableInterior || !withoutRowidDamaged_)) continue;
      int64_t cellsLost = 0;
      std::vector<Row> rows = reader_->TakeOrphan(*page, &cellsLost);
      if (rows.empty()) continue;
      // The table it belongs to: among the tables that lost part of their
      // tree, the one it fits (an exact column count first). Two that fit,
      // or a page that could as well be an index's, is uncertain.
      Table* owner = nullptr;
      for (bool exact : {true, false}) {
        std::vector<Table*> fit;
        for (auto& t : tables_) {
          if (t.withoutRowid == tableLeaf || !t.walk.metDamage) continue;
          if (Belongs(rows, t, exact)) fit.push_back(&t);
        }
        if (fit.size() == 1) owner = fit.front();
        if (!fit.empty()) break;
      }
      // A page of a damaged index could look like one of the table's.
      if (!tableLeaf && indexDamaged_) owner = nullptr;
      if (owner && !tableLeaf && LooksLikeIndexEntries(dst_, rows, tables_)) owner = nullptr;
      if (owner) {
        ++owner->report.pagesAdopted;
        owner->report.cellsLost += cellsLost;
        for (const auto& r : rows) AddRow(dst_, *owner, r);
      } else {
        ++report_.lostAndFoundPages;
        for (auto& r : rows) {
          lostColumns_ = std::max(lostColumns_, r.record.values.size());
          lost_.push_back(std::move(r));
        }
      }
    }
  }

  void WriteLostAndFound() {
    if (lost_.empty()) return;
    std::string name = "lost_and_found";
    for (int k = 1;
         dst_.QueryInt("SELECT count(*) FROM sqlite_schema WHERE lower(name) = lower(" + Literal(name) + ")"); ++k)
      name = "lost_and_found_" + std::to_string(k);
    std::string cols = "\"page\" INTEGER, \"row_id\" INTEGER, \"ncol\" INTEGER";
    std::string marks = "?, ?, ?";
    for (size_t i = 0; i < lostColumns_; ++i) {
      cols += ", \"c" + std::to_string(i) + "\"";
      marks += ", ?";
    }
    dst_.Exec("CREATE TABLE " + Quote(name) + " (" + cols + ")");
    Statement ins(dst_.Get(), "INSERT INTO " + Quote(name) + " VALUES (" + marks + ")");
    for (const auto& r : lost_) {
      ins.Bind(1, int64_t(r.page)).Bind(2, r.rowid).Bind(3, int64_t(r.record.values.size()));
      for (size_t i = 0; i < lostColumns_; ++i) {
        if (i < r.record.values.size())
          BindValue(ins, int(i) + 4, r.record.values[i]);
        else
          ins.BindNull(int(i) + 4);
      }
      ins.Run();
    }
    report_.lostAndFoundTable = name;
    report_.lostAndFoundRows = int64_t(lost_.size());
  }

  // AUTOINCREMENT counters: SQLite has set one row per table that got
  // rows; the old counter is kept where it is higher, and tables without
  // rows get theirs back.
  void KeepCounters() {
    bool haveSequence = dst_.QueryInt("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_sequence'") > 0;
    if (!haveSequence) return;
    Statement update(dst_.Get(), "UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?");
    Statement insert(dst_.Get(), "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
    for (const auto& [name, seq] : oldSequence_) {
      bool known = std::any_of(tables_.begin(), tables_.end(), [&](const Table& t) { return t.name == name; });
      if (!known) continue;
      update.Bind(1, seq).Bind(2, name).Run();
      if (sqlite3_changes(dst_.Get()) == 0) insert.Bind(1, name).Bind(2, seq).Run();
    }
  }

  // Indexes, views and triggers, made from their SQL now that the rows
  // are in, in the order they had in the schema.
  void MakeOtherObjects() {
    for (const auto& e : schema_) {
      if ((e.type != "index" && e.type != "view" && e.type != "trigger") || e.sql.empty()) continue;
      std::string error;
      if (MakeAgain(dst_, e, report_, &error) == Made::Failed)
        report_.notes.push_back("The " + e.type + " '" + Printable(e.name) + "' could not be made again (" + error +
                                ").");
    }
  }

  PageFile& file_;
  Reader* reader_;
  const std::vector<SchemaEntry>& schema_;
  const Source& source_;
  Connection& dst_;
  RepairReport& report_;
  std::vector<Table> tables_;
  std::vector<const SchemaEntry*> walkOnly_;  // SQLite's own tables: their pages are known, not copied
  std::vector<std::pair<const SchemaEntry*, size_t>> refusedTables_;  // with their place in report.refused
  std::map<std::string, int64_t> oldSequence_;
  bool indexDamaged_ = false, withoutRowidDamaged_ = false;
  std::vector<Row> lost_;  // rows for lost_and_found
  size_t lostColumns_ = 0;
};

}  // namespace

RepairReport RepairFile(const std::string& fileName) {
  LastReport().reset();
  RepairReport report;
  const struct stat original = CheckRepairable(fileName);
  Connection lock(fileName, SQLITE_OPEN_READWRITE);
  bool wal = false;
  SettleAndLock(fileName, lock, wal);

  PageFile file(fileName);
  auto header = ReadGeometry(fileName, file, report);
  Reader reader(file);
  Source source = ReadSource(fileName, file, &reader, header, report);
  if (source.header) {
    wal = wal || source.header->writeVersion == 2;
    if (source.header->encoding != pages::TextEncoding::Utf8)
      report.notes.push_back(std::string("The file's text is UTF-16 (") +
                             (source.header->encoding == pages::TextEncoding::Utf16le ? "little" : "big") +
                             "-endian); the new file keeps that encoding.");
  }

  RemoveOldLeftovers(fileName);
  TempFile temp(fileName);
  {
    Connection dst(temp.Path(), SQLITE_OPEN_READWRITE);
    dst.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA foreign_keys=OFF; " +
             NewFilePragmas(file, source));
    dst.Exec("BEGIN");
    Rebuilder rebuild(file, reader, source, dst, report);
    rebuild.Run();
    rebuild.ForgetStatements();
    dst.Exec("COMMIT");
    if (wal) dst.Exec("PRAGMA journal_mode=WAL");
    {
      Statement check(dst.Get(), "PRAGMA integrity_check");
      if (!check.Step() || check.Text(0) != "ok")
        FailRepair(fileName, "the rebuilt file does not pass its integrity check; the file is left as it was.");
    }
    rebuild.FoldReports();
    dst.Close();
  }
  temp.Replace(original);
  lock.Close();
  LastReport() = report;
  return report;
}

std::optional<RepairReport> TakeLastRepairReport() { return std::exchange(LastReport(), std::nullopt); }

std::string FormatRepairReport(const RepairReport& report) {
  std::string out;
  for (const auto& t : report.tables) {
    std::string line = "Table '" + Printable(t.name) + "': " + Plural(t.rowsRecovered, "row", "rows") + " recovered";
    if (t.pagesDamaged) line += "; " + Plural(t.pagesDamaged, "page", "pages") + " unreadable (rows on them lost)";
    if (t.cellsLost) line += "; " + Plural(t.cellsLost, "row", "rows") + " lost (cells that do not decode)";
    if (t.rowsTruncated)
      line += "; " + Plural(t.rowsTruncated, "row", "rows") + " kept with a value cut short (overflow page damaged)";
    if (t.valuesLost)
      line += "; " + Plural(t.valuesLost, "row", "rows") + " kept with a long value lost (its page damaged; Null)";
    if (t.rowsRefused) line += "; " + Plural(t.rowsRefused, "row", "rows") + " refused by the table's constraints";
    if (t.pagesAdopted) line += "; " + Plural(t.pagesAdopted, "page", "pages") + " found unlinked and given back";
    if (t.duplicatesSkipped)
      line +=
          "; " + Plural(t.duplicatesSkipped, "row", "rows") + " skipped (rowid already recovered from another page)";
    out += line + ".\n";
  }
  if (!report.lostAndFoundTable.empty())
    out += "Table '" + report.lostAndFoundTable + "': " + Plural(report.lostAndFoundRows, "row", "rows") + " from " +
           Plural(report.lostAndFoundPages, "page", "pages") + " that fit no single table" +
           (std::any_of(report.refused.begin(), report.refused.end(),
                        [](const RepairRefusal& r) { return r.rowsKept > 0; })
                ? " or belong to a refused table"
                : "") +
           ".\n";
  for (const auto& r : report.refused) {
    out += "Refused " + r.type + " '" + Printable(r.name) + "': " + r.reason +
           "; it was never run and is not in the new file";
    if (r.rowsKept >= 0)
      out += r.rowsKept
                 ? "; its " + Plural(r.rowsKept, "row is", "rows are") + " kept in '" + report.lostAndFoundTable + "'"
                 : "; it had no rows to keep";
    out += ".\n";
  }
  for (const auto& note : report.notes) out += note + "\n";
  out += "Total: " + Plural(report.rowsRecovered, "row", "rows") + " recovered in " +
         Plural(int64_t(report.tables.size()), "table", "tables") + "; " +
         Plural(report.tablesWithLoss, "table", "tables") + " with losses";
  if (!report.refused.empty()) out += "; " + Plural(int64_t(report.refused.size()), "object", "objects") + " refused";
  out += ".\n";
  return out;
}

}  // namespace sqlite_engine
