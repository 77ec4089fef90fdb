// Decoders for the parts of an Access file that the engine reads byte by
// byte rather than through mdbtools: table definitions (column and index
// entries with their flags), property blobs (the LvProp column of
// MSysObjects, with each value's type) and the text encodings of Jet 3
// (a code page) and Jet 4 / ACE (UTF-16LE, optionally "compressed").
//
// Every decoder works on a byte string that may be short or damaged: it
// reads through a bounds-checked cursor and raises FormatError naming what
// did not fit; it never reads outside the string.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ole/Variant.h"

namespace access_engine::format {

// A structure of the file that does not hold what its own lengths say.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// File format generation, from the version byte of page 0.
enum class Version { Jet3, Jet4 };  // Jet4 covers ACE (same layouts)

// Text as the file stores it, turned into UTF-8.
class TextDecoder {
 public:
  TextDecoder(Version version, int codePage) : version_(version), codePage_(codePage) {}
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;
  // Jet 4: UTF-16LE, or the compressed form (0xFF 0xFE, then runs of
  // one-byte characters and UTF-16 units switched by 0x00 bytes).
  // Jet 3: the database's code page (through iconv; Latin-1 when the code
  // page is unknown to iconv).
  std::string Decode(std::string_view bytes) const;
  Version GetVersion() const { return version_; }

 private:
  Version version_;
  int codePage_;
  // The Jet 3 converter, opened on first use (nullptr: not yet; a failed
  // open falls back to Latin-1).
  mutable void* converter_ = nullptr;
  mutable bool converterTried_ = false;
};

// Column flag bits in a table definition.
enum ColumnFlag : uint8_t {
  kColumnFixed = 0x01,
  kColumnAutoLong = 0x04,
  kColumnReplication = 0x10,
  kColumnAutoGuid = 0x40,
  kColumnHyperlink = 0x80,
};
// Real index flag bits.
enum IndexFlag : uint8_t {
  kIndexUnique = 0x01,
  kIndexIgnoreNulls = 0x02,
  kIndexRequired = 0x08,
};

struct ColumnDef {
  std::string name;
  int type = 0;       // Jet column type code
  int number = 0;     // column number (order of the columns, used by indexes)
  int flags = 0;      // ColumnFlag bits
  int length = 0;     // stored length in bytes (0 for memo and OLE)
  int precision = 0;  // numeric (decimal) columns only
  int scale = 0;
};

struct IndexKey {
  int columnNumber = 0;
  bool descending = false;
};

struct IndexDef {
  std::string name;
  uint32_t number = 0;  // the logical index's number: the order the indexes were made in
  int indexType = 0;    // 0 plain, 1 primary key, 2 foreign key
  int flags = 0;        // IndexFlag bits of its real index
  std::vector<IndexKey> keys;
  bool cascadeUpdates = false;
  bool cascadeDeletes = false;
};

struct TableDef {
  int64_t rowCount = 0;
  int64_t lastAutonumber = 0;      // Jet 4 and ACE: the last Long AutoNumber given out
  std::vector<ColumnDef> columns;  // sorted by column number
  std::vector<IndexDef> indexes;   // in stored order
};

// Decodes a table definition: the definition pages concatenated (the first
// page whole, each continuation page from byte 8 on).
// Without `withIndexes`, only the counts, the columns and their names are
// read (a definition damaged after them still gives its columns).
TableDef ParseTableDef(std::string_view tdef, const TextDecoder& text, bool withIndexes = true);

// One stored property: name, Jet data type and value. Types whose values
// the variant cannot carry (binary, OLE) keep value Empty and raw bytes.
struct StoredProperty {
  std::string name;
  int type = 0;
  ole::Variant value;
  std::string raw;  // the value's stored bytes
};

// A block of properties: the object's own (empty name) or one column's.
struct PropertyBlock {
  std::string name;
  std::vector<StoredProperty> properties;  // in stored order
};

// Decodes an LvProp blob ("KKD\0" in Jet 3, "MR2\0" in Jet 4). An empty
// blob gives no blocks.
std::vector<PropertyBlock> ParsePropertyBlob(std::string_view blob, const TextDecoder& text);

// A value of Jet type `type` stored in `bytes` as a variant, or nullopt when
// the type has no variant form here (binary, OLE, unknown) or the size does
// not fit the type.
std::optional<ole::Variant> DecodePropertyValue(int type, std::string_view bytes, const TextDecoder& text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" for 16 stored GUID bytes.
std::string FormatGuid(std::string_view bytes);

}  // namespace access_engine::format
