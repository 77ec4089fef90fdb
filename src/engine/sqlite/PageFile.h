// A reader of the SQLite file format that trusts nothing it reads: the
// header, pages by number, b-tree page headers, cells, records and overflow
// chains. Every offset and length taken from the file is checked against
// the page or the file before it is used, so a damaged file gives "this
// cannot be read" answers, never a read out of bounds. Repair uses it to
// reach rows SQLite itself refuses to read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sqlite_engine::pages {

// Text encodings as the header stores them.
enum class TextEncoding : uint32_t { Utf8 = 1, Utf16le = 2, Utf16be = 3 };

struct FileHeader {
  uint32_t pageSize = 0;
  uint32_t reserved = 0;       // bytes at the end of each page not used by b-trees
  uint32_t usable = 0;         // pageSize - reserved
  uint32_t freelistTrunk = 0;  // first freelist trunk page, 0 for none
  uint32_t freelistCount = 0;  // pages on the freelist as the header counts them
  uint32_t largestRoot = 0;    // non-zero in auto-vacuum files (pointer-map pages exist)
  uint32_t incrementalVacuum = 0;
  TextEncoding encoding = TextEncoding::Utf8;
  int32_t userVersion = 0;
  int32_t applicationId = 0;
  uint8_t writeVersion = 1;  // 2 = WAL
};

// Decodes the 100-byte header; nullopt when the bytes are not a SQLite
// header with a valid page size and reserved space.
std::optional<FileHeader> ParseHeader(const uint8_t* data, size_t size);

// A value of a record, as stored.
struct Value {
  enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
  int64_t i = 0;
  double r = 0;
  std::string bytes;  // text (always UTF-8 here) or blob
  bool operator==(const Value&) const = default;
};

// A record decoded from a cell's payload.
struct Record {
  std::vector<uint64_t> serialTypes;
  std::vector<Value> values;
  // The payload could not be read whole (overflow chain broken): values
  // from the break on are cut short (text, blob) or NULL.
  bool truncated = false;
};

// One b-tree page with its header checked.
struct BtreePage {
  enum Type : uint8_t { IndexInterior = 2, TableInterior = 5, IndexLeaf = 10, TableLeaf = 13 };
  uint32_t number = 0;
  Type type = TableLeaf;
  std::vector<uint8_t> data;    // the whole page
  uint32_t headerOffset = 0;    // 100 on page 1, else 0
  uint32_t rightChild = 0;      // interior pages
  std::vector<uint32_t> cells;  // cell offsets as the pointer array gives them (unchecked)
  bool IsLeaf() const { return type == TableLeaf || type == IndexLeaf; }
  bool IsTable() const { return type == TableLeaf || type == TableInterior; }
};

// A cell of a table leaf or index page, decoded.
struct Cell {
  int64_t rowid = 0;                    // table leaf cells
  uint32_t leftChild = 0;               // interior cells
  Record record;                        // leaf cells and index interior cells
  std::vector<uint32_t> overflowPages;  // the overflow pages read for it
};

class PageFile {
 public:
  // Opens the file read-only. Errors raise.
  explicit PageFile(const std::string& fileName);
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  uint64_t FileSize() const { return fileSize_; }
  // Reads the first 100 bytes of the file (fewer if the file is shorter).
  std::vector<uint8_t> ReadPrefix(size_t size) const;

  // Sets the page geometry (from the header or, when that is damaged, a
  // guess) and the encoding text is converted from.
  void SetGeometry(uint32_t pageSize, uint32_t reserved, TextEncoding encoding, bool autoVacuum);
  uint32_t PageSize() const { return pageSize_; }
  uint32_t Usable() const { return usable_; }
  uint32_t PageCount() const { return pageCount_; }

  // The page's bytes, or nullopt when the number is out of range or the
  // read fails.
  std::optional<std::vector<uint8_t>> ReadPage(uint32_t number) const;
  // The page as a b-tree page, or nullopt when its header does not hold
  // together (unknown type, cell pointer array or content area out of the
  // page).
  std::optional<BtreePage> ReadBtreePage(uint32_t number) const;
  // Decodes cell `index` of the page. nullopt when the cell does not decode
  // fully and consistently: offsets, varints, record header, serial types
  // and payload length must all agree. A broken overflow chain still gives
  // a record, marked truncated. `blocked(page)` tells pages that must not be
  // taken as overflow pages (already owned by something else).
  std::optional<Cell> ReadCell(const BtreePage& page, size_t index, const std::function<bool(uint32_t)>& blocked) const;

  // The pages of the freelist (trunks and leaves), read with bounds; stops
  // at the first trunk that does not hold together.
  std::vector<uint32_t> FreelistPages(uint32_t firstTrunk, bool* complete) const;
  // Whether the page is a pointer-map page of an auto-vacuum file, or the
  // page holding the lock bytes.
  bool IsPointerMapPage(uint32_t number) const;
  bool IsLockBytePage(uint32_t number) const;

  // Guesses the page size of a file whose header is damaged: the smallest
  // size under which about as many pages read as b-tree pages as under the
  // best one. nullopt when no size fits.
  std::optional<uint32_t> GuessPageSize();

 private:
  int fd_ = -1;
  uint64_t fileSize_ = 0;
  uint32_t pageSize_ = 0, usable_ = 0, pageCount_ = 0;
  TextEncoding encoding_ = TextEncoding::Utf8;
  bool autoVacuum_ = false;
};

// Reads a varint at data[pos..end); advances pos. nullopt when it runs past end.
std::optional<uint64_t> ReadVarint(const uint8_t* data, size_t end, size_t& pos);

// Decodes a record from a payload of which `have` bytes of `total` could be
// read. nullopt when the header does not decode or the sizes disagree.
std::optional<Record> DecodeRecord(const uint8_t* payload, size_t have, uint64_t total, TextEncoding encoding);

}  // namespace sqlite_engine::pages
