/*
 * Turns stored Access bytes into C++ structures: text into UTF-8, definition pages into columns
 * and indexes, and property blobs into named, typed values. Reads go through Cursor, which raises
 * FormatError when a length or offset leaves its data, or follow an explicit size test.
 * TextDecoder picks the text form from the format version, and the two parsers use it for the
 * names they meet. ParseTableDef reads one forward sequence whose offsets come from a per-version
 * layout. ParsePropertyBlob walks chunks, collecting names first and resolving later properties
 * against them, and passes each value to DecodePropertyValue.
 */
#include "engine/access/AccessFormat.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace access_engine::format {

namespace {

// A read position over a byte string; every read checks the bounds.
class Cursor {
 public:
  Cursor(std::string_view data, const char* what) : data_(data), what_(what) {}

  size_t Pos() const { return pos_; }
  size_t Left() const { return data_.size() - pos_; }
  // A position equal to the size is accepted: it is the end of the data, where a parser stands
  // after its last entry. Reads from there fail in Need.
  void Seek(size_t pos) {
    if (pos > data_.size()) Fail("offset");
    pos_ = pos;
  }
  void Skip(size_t n) { Seek(Need(n) + n); }
  uint8_t U8() {
    size_t p = Need(1);
    ++pos_;
    return static_cast<uint8_t>(data_[p]);
  }
  uint16_t U16() {
    size_t p = Need(2);
    pos_ += 2;
    // Shifts bind tighter than the bitwise or, so the low byte comes first: the bytes 34 12 give
    // 0x1234.
    return static_cast<uint16_t>(Byte(p) | Byte(p + 1) << 8);
  }
  uint32_t U32() {
    size_t p = Need(4);
    pos_ += 4;
    return Byte(p) | Byte(p + 1) << 8 | Byte(p + 2) << 16 | static_cast<uint32_t>(Byte(p + 3)) << 24;
  }
  std::string_view Bytes(size_t n) {
    size_t p = Need(n);
    pos_ += n;
    return data_.substr(p, n);
  }
  [[noreturn]] void Fail(const char* field) const {
    throw FormatError(std::string(what_) + ": " + field + " runs past the end of its data");
  }

 private:
  // Compares n with what is left instead of adding it to the position, so a huge n cannot wrap
  // around and pass. The subtraction cannot go below zero because Seek and the reads keep pos_ at
  // or before the end.
  size_t Need(size_t n) const {
    if (n > data_.size() - pos_) Fail("a field");
    return pos_;
  }
  // The step through uint8_t stops a byte of 0x80 or more from being sign-extended into the upper
  // bits where char is signed.
  uint32_t Byte(size_t p) const { return static_cast<uint8_t>(data_[p]); }

  std::string_view data_;
  const char* what_;
  size_t pos_ = 0;
};

// The branches follow the UTF-8 lengths of one to four bytes: U+20AC takes the third and gives E2
// 82 AC. Surrogates are not tested here, so Utf16ToUtf8 replaces them before calling.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    // The test for a following unit comes before units[i + 1] is read. A high surrogate at the
    // very end therefore falls to the next branch and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i below keeps the low half from being read again.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) AppendUtf8(out, c);
  return out;
}

// Converts with a descriptor that the decoder reuses between calls, hence the reset first. The
// output is sized at four bytes for each input byte plus four, enough for the three-byte U+FFFD
// that stands in for a byte that cannot be converted.
std::string CodePageToUtf8(std::string_view bytes, iconv_t cd) {
  if (bytes.empty()) return {};
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  std::string in(bytes);
  std::string out(in.size() * 4 + 4, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  // iconv stops at a byte it cannot convert and leaves inp there. The loop writes the replacement
  // mark, steps over that one byte and goes on with the rest, so one bad byte does not cost the
  // text after it.
  while (inLeft > 0) {
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // A byte the code page does not define: keep the text readable.
    if (outLeft < 3) break;
    std::memcpy(outp, "\xEF\xBF\xBD", 3);
    outp += 3;
    outLeft -= 3;
    ++inp;
    --inLeft;
  }
  // What iconv left unused at the end is cut off; without this the text would end in zero bytes.
  out.resize(out.size() - outLeft);
  return out;
}

int16_t AsI16(uint16_t v) { return static_cast<int16_t>(v); }
int32_t AsI32(uint32_t v) { return static_cast<int32_t>(v); }

// Reads eight little-endian bytes, starting from the highest. It does no size check of its own, so
// callers must have made sure that eight bytes are there.
uint64_t LoadU64(std::string_view b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
  return v;
}

}  // namespace

TextDecoder::~TextDecoder() {
  if (converter_) iconv_close(static_cast<iconv_t>(converter_));
}

std::string TextDecoder::Decode(std::string_view bytes) const {
  if (version_ == Version::Jet3) {
    if (!converterTried_) {
      // Set before the open, so a code page iconv does not know is tried once and later calls go
      // straight to Latin-1. This lazy state and the converter change inside a const method, so
      // one decoder must not be used by two threads at once.
      converterTried_ = true;
      std::string from = "CP" + std::to_string(codePage_ > 0 ? codePage_ : 1252);
      iconv_t cd = iconv_open("UTF-8", from.c_str());
      if (cd != reinterpret_cast<iconv_t>(-1)) converter_ = cd;
    }
    if (!converter_) return Latin1ToUtf8(bytes);
    return CodePageToUtf8(bytes, static_cast<iconv_t>(converter_));
  }
  std::vector<uint16_t> units;
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    // Text starts in one-byte mode, and a zero byte is tested before the mode, so it switches both
    // ways. After the FF FE mark, 41 00 AC 20 00 42 gives A, then the unit 0x20AC, then B.
    bool compressed = true;
    size_t i = 2;
    while (i < bytes.size()) {
      if (bytes[i] == '\0') {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        units.push_back(static_cast<uint8_t>(bytes[i]));
        ++i;
      } else {
        if (i + 1 >= bytes.size()) break;
        units.push_back(
            static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
        i += 2;
      }
    }
  } else {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return Utf16ToUtf8(units);
}

// Layout of a table definition. The offsets are those of the two format
// generations; ACE keeps the Jet 4 layout.
namespace {
// Offsets up to colsStart count from the start of the definition, the col ones from a column
// entry, and the index ones from an index entry. The two constants below fill the members by
// position, so a new member needs its value at the same place in both.
struct TdefLayout {
  size_t rowCount, numCols, numIdx, numRealIdx, colsStart, realIdxCountSize;
  size_t colEntrySize, colType, colNumber, colScale, colPrecision, colFlags, colLength;
  size_t realIdxEntrySize, realIdxLead;  // real index entry: lead bytes before its 10 key slots
  size_t realIdxFlags;                   // offset of the flags byte in a real index entry
  size_t logIdxEntrySize, logIdxLead;    // logical index entry: lead bytes before index_num
  bool wideNames;                        // 16-bit name lengths (Jet 4) or 8-bit (Jet 3)
};
constexpr TdefLayout kJet3{12, 25, 27, 31, 43, 8, 18, 0, 1, 9, 10, 13, 16, 39, 0, 38, 20, 0, false};
constexpr TdefLayout kJet4{16, 45, 47, 51, 63, 12, 25, 0, 5, 11, 12, 15, 23, 52, 4, 46, 28, 4, true};

// Sanity bounds: a table holds at most 255 columns and 32 indexes in
// Access; damaged counts above these are refused before any allocation.
constexpr uint32_t kMaxColumns = 4096;
constexpr uint32_t kMaxIndexes = 1024;
}  // namespace

// Reads, in stored order, the counts, column entries, column names, real index entries, logical
// index entries and index names. From the column names on, each part starts where the one before
// ended, so none can be skipped or reordered.
TableDef ParseTableDef(std::string_view tdef, const TextDecoder& text, bool withIndexes) {
  const TdefLayout& L = text.GetVersion() == Version::Jet3 ? kJet3 : kJet4;
  Cursor c(tdef, "table definition");
  if (tdef.empty() || static_cast<uint8_t>(tdef[0]) != 0x02)
    throw FormatError("table definition: the page is not a table definition page");
  TableDef out;
  c.Seek(L.rowCount);
  out.rowCount = c.U32();
  if (L.wideNames) out.lastAutonumber = c.U32();  // right after the row count
  c.Seek(L.numCols);
  uint32_t numCols = c.U16();
  c.Seek(L.numIdx);
  uint32_t numIdx = c.U32();
  c.Seek(L.numRealIdx);
  uint32_t numRealIdx = c.U32();
  if (numCols > kMaxColumns || numIdx > kMaxIndexes || numRealIdx > kMaxIndexes)
    throw FormatError("table definition: impossible column or index count");

  // A block of realIdxCountSize bytes per real index stands before the columns. With two real
  // indexes the columns begin at 43 + 2 * 8 = 59 in Jet 3 and at 63 + 2 * 12 = 87 in Jet 4.
  size_t colsAt = L.colsStart + static_cast<size_t>(numRealIdx) * L.realIdxCountSize;
  c.Seek(colsAt);
  c.Skip(static_cast<size_t>(numCols) * L.colEntrySize);  // checks that the entries are there
  std::vector<ColumnDef> cols(numCols);
  for (uint32_t i = 0; i < numCols; ++i) {
    // Each entry gets a cursor over its own bytes, so a field offset cannot reach into the next
    // entry.
    Cursor e(tdef.substr(colsAt + i * L.colEntrySize, L.colEntrySize), "column entry");
    ColumnDef& col = cols[i];
    e.Seek(L.colType);
    col.type = e.U8();
    e.Seek(L.colNumber);
    col.number = e.U16();
    e.Seek(L.colScale);
    col.scale = e.U8();
    e.Seek(L.colPrecision);
    col.precision = e.U8();
    e.Seek(L.colFlags);
    col.flags = e.U8();
    e.Seek(L.colLength);
    col.length = e.U16();
  }
  // The names follow in the order of the entries, so they must be read before the columns are
  // sorted; sorting first would give names to the wrong columns.
  for (auto& col : cols) {
    size_t len = L.wideNames ? c.U16() : c.U8();
    col.name = text.Decode(c.Bytes(len));
  }
  if (!withIndexes) {
    std::stable_sort(cols.begin(), cols.end(),
                     [](const ColumnDef& a, const ColumnDef& b) { return a.number < b.number; });
    out.columns = std::move(cols);
    return out;
  }

  struct RealIndex {
    std::vector<IndexKey> keys;
    int flags = 0;
  };
  std::vector<RealIndex> real(numRealIdx);
  for (auto& r : real) {
    size_t start = c.Pos();
    c.Skip(L.realIdxLead);
    // An entry has ten slots of three bytes whatever the number of keys, and column number 0xFFFF
    // marks an unused one. An order byte of 0x01 means ascending, any other value descending.
    for (int k = 0; k < 10; ++k) {
      uint16_t num = c.U16();
      uint8_t order = c.U8();
      if (num != 0xFFFF) r.keys.push_back(IndexKey{num, order != 0x01});
    }
    c.Seek(start + L.realIdxFlags);
    r.flags = c.U8() & (kIndexUnique | kIndexIgnoreNulls | kIndexRequired);
    // Seeking from the entry's start, not from the last byte read, keeps the next entry aligned
    // whatever trailing bytes the layout has.
    c.Seek(start + L.realIdxEntrySize);
  }

  struct LogicalIndex {
    uint32_t number;
    uint32_t realNumber;
    int type;
    bool cascadeUpdates, cascadeDeletes;
  };
  std::vector<LogicalIndex> logical(numIdx);
  for (auto& l : logical) {
    size_t start = c.Pos();
    c.Skip(L.logIdxLead);
    l.number = c.U32();
    l.realNumber = c.U32();
    c.U8();   // type of the other table of a foreign key
    c.U32();  // index number in the other table
    c.U32();  // page of the other table
    l.cascadeUpdates = c.U8() != 0;
    l.cascadeDeletes = c.U8() != 0;
    l.type = c.U8();
    c.Seek(start + L.logIdxEntrySize);
  }
  for (auto& l : logical) {
    size_t len = L.wideNames ? c.U16() : c.U8();
    IndexDef idx;
    idx.name = text.Decode(c.Bytes(len));
    idx.number = l.number;
    idx.indexType = l.type;
    idx.cascadeUpdates = l.cascadeUpdates;
    idx.cascadeDeletes = l.cascadeDeletes;
    // Several logical indexes may name the same real one, so its keys are copied, not moved. A
    // number beyond the real indexes leaves this index without keys and flags instead of failing.
    if (l.realNumber < real.size()) {
      idx.keys = real[l.realNumber].keys;
      idx.flags = real[l.realNumber].flags;
    }
    out.indexes.push_back(std::move(idx));
  }

  std::stable_sort(cols.begin(), cols.end(),
                   [](const ColumnDef& a, const ColumnDef& b) { return a.number < b.number; });
  out.columns = std::move(cols);
  return out;
}

// The first three groups are stored low byte first and the rest in order: bytes 00 to 0F give
// {03020100-0504-0706-0809-0A0B0C0D0E0F}. Input of another length gives an empty string.
std::string FormatGuid(std::string_view b) {
  if (b.size() != 16) return {};
  static const char* hex = "0123456789ABCDEF";
  auto put = [&](std::string& s, size_t i) {
    uint8_t v = static_cast<uint8_t>(b[i]);
    s += hex[v >> 4];
    s += hex[v & 0xF];
  };
  std::string s = "{";
  for (size_t i : {3, 2, 1, 0}) put(s, i);
  s += '-';
  for (size_t i : {5, 4}) put(s, i);
  s += '-';
  for (size_t i : {7, 6}) put(s, i);
  s += '-';
  for (size_t i : {8, 9}) put(s, i);
  s += '-';
  for (size_t i = 10; i < 16; ++i) put(s, i);
  s += '}';
  return s;
}

// Sizes are tested before the cursor reads, so a value too short for its type gives nullopt and
// not a FormatError, and one odd property does not stop the whole blob.
std::optional<ole::Variant> DecodePropertyValue(int type, std::string_view b, const TextDecoder& text) {
  using ole::Variant;
  // Access stores some short integers in four bytes (ColumnWidth,
  // ColumnOrder): a value at least as long as its type is read from its
  // first bytes.
  auto fits = [&](size_t n) { return b.size() >= n; };
  Cursor c(b, "property value");
  switch (type) {
    case 1:  // Yes/No
      if (b.empty()) return std::nullopt;
      return Variant::Bool(static_cast<uint8_t>(b[0]) != 0);
    case 2:  // Byte
      if (!fits(1)) return std::nullopt;
      return Variant::UI1(c.U8());
    case 3:  // Integer
      if (!fits(2)) return std::nullopt;
      return Variant::I2(AsI16(c.U16()));
    case 4:  // Long
      if (!fits(4)) return std::nullopt;
      return Variant::I4(AsI32(c.U32()));
    case 5:  // Currency
      if (!fits(8)) return std::nullopt;
      return Variant::Currency(static_cast<int64_t>(LoadU64(b)));
    case 6: {  // Single
      if (!fits(4)) return std::nullopt;
      uint32_t bits = c.U32();
      float f;
      std::memcpy(&f, &bits, 4);
      return Variant::R4(f);
    }
    case 7:
    case 8: {  // Double, Date
      if (!fits(8)) return std::nullopt;
      uint64_t bits = LoadU64(b);
      double d;
      std::memcpy(&d, &bits, 8);
      return type == 7 ? Variant::R8(d) : Variant::Date(d);
    }
    case 10:
    case 12:  // Text, Memo
      return Variant::Str(text.Decode(b));
    case 15:  // GUID
      if (b.size() != 16) return std::nullopt;
      return Variant::Str(FormatGuid(b));
    default:  // binary, OLE and anything unknown have no variant form here
      return std::nullopt;
  }
}

// Properties refer to their names by index into the names gathered so far, counted across name
// chunks, so a name chunk has to come before the blocks that use it.
std::vector<PropertyBlock> ParsePropertyBlob(std::string_view blob, const TextDecoder& text) {
  std::vector<PropertyBlock> blocks;
  if (blob.empty()) return blocks;
  Cursor c(blob, "property data");
  std::string_view magic = c.Bytes(4);
  if (magic != std::string_view("KKD\0", 4) && magic != std::string_view("MR2\0", 4))
    throw FormatError("property data: unknown signature");
  std::vector<std::string> names;
  while (c.Left() > 0) {
    size_t start = c.Pos();
    uint32_t chunkLen = c.U32();
    uint16_t chunkType = c.U16();
    // The length counts the chunk's own six header bytes. A smaller one would make the subtraction
    // below wrap and could keep the loop from moving forward.
    if (chunkLen < 6 || chunkLen > blob.size() - start)
      throw FormatError("property data: a chunk's length does not fit the data");
    Cursor chunk(blob.substr(start + 6, chunkLen - 6), "property chunk");
    if (chunkType == 0x80) {
      while (chunk.Left() > 0) {
        size_t len = chunk.U16();
        names.push_back(text.Decode(chunk.Bytes(len)));
      }
    } else if (chunkType <= 0x02) {
      PropertyBlock block;
      chunk.U32();  // length of the block's header
      size_t nameLen = chunk.U16();
      block.name = text.Decode(chunk.Bytes(nameLen));
      while (chunk.Left() > 0) {
        size_t entryStart = chunk.Pos();
        uint16_t entryLen = chunk.U16();
        // The entry's length includes the two length bytes already read, hence the + 2. Its fixed
        // part is 2 + 1 + 1 + 2 + 2 = 8 bytes, so a one-byte Yes/No value needs a length of at
        // least 9.
        if (entryLen < 8 || entryLen > chunk.Left() + 2)
          throw FormatError("property data: a property's length does not fit its block");
        chunk.U8();  // DDL flag
        int type = chunk.U8();
        uint16_t nameIndex = chunk.U16();
        uint16_t valueLen = chunk.U16();
        if (valueLen > entryLen - 8u) throw FormatError("property data: a value runs past its property");
        std::string_view raw = chunk.Bytes(valueLen);
        if (nameIndex >= names.size()) throw FormatError("property data: a property refers to no name");
        StoredProperty p;
        p.name = names[nameIndex];
        p.type = type;
        p.raw = std::string(raw);
        // A value without a variant form leaves p.value empty, while p.raw still holds its bytes;
        // the model builder leaves such properties out.
        if (auto v = DecodePropertyValue(type, raw, text)) p.value = *v;
        block.properties.push_back(std::move(p));
        chunk.Seek(entryStart + entryLen);
      }
      blocks.push_back(std::move(block));
    }
    // Other chunk kinds carry nothing the schema needs.
    c.Seek(start + chunkLen);
  }
  return blocks;
}

}  // namespace access_engine::format
