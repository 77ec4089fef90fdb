// The typed value writer and reader of form files (encoding described in
// docs/form-files.md). Both keep a block buffer so that the stream sees few,
// large calls; every multi-byte number is little-endian, as is the host.
#include "platform/vcl/Filer.h"

#include <bit>
#include <cstring>
#include <limits>

namespace vcl {

static_assert(std::endian::native == std::endian::little, "the filer copies little-endian numbers as they are");
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit format (the Extended kind is copied as its 10 bytes)");

namespace {

constexpr size_t kMinBuffer = 16;  // room for the largest fixed-size value

// The mask picks the top bit of each of the eight bytes, so one test covers them all. For 11
// bytes, one word is tested and the last 3 bytes singly. An empty text counts as ASCII.
bool IsAscii(const char* p, size_t n) {
  // Eight bytes at a time: any byte with its top bit set ends the fast path.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Copied rather than read through a cast pointer, because p + i need not be aligned for a
    // 64-bit load.
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  return true;
}

// Hides what the compiler knows about a length. Knowing that a length came
// from one byte (so it is below 256), GCC copies strings of that length
// inline with a "rep movs" instruction whose start-up cost dominates the
// short copies made here; the library's memcpy is much faster for them
// (loading the schema stream gets about a quarter faster).
inline size_t OpaqueLength(size_t n) {
#if defined(__GNUC__)
  // The empty assembly emits no instruction, but naming n as both input and output makes the
  // compiler assume that it may have changed.
  asm("" : "+r"(n));
#endif
  return n;
}

// "1 byte", "2 bytes".
std::string ByteCount(long long n) { return Format("%lld byte%s", n, n == 1 ? "" : "s"); }

// Folds only A to Z, so the result does not depend on the locale. Lengths are compared first,
// which keeps the loop inside both strings.
bool SameTextAscii(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The kind byte is the index into the table, so the names must stay in the order of the TValueType
// numbers. The 21 names cover bytes 0 to 20; byte 21 has its own text, and anything above is shown
// in hexadecimal. The result serves error messages.
std::string ValueTypeName(uint8_t type) {
  static const char* const names[] = {"Null",    "List",  "Int8",       "Int16",  "Int32",    "Extended",
                                      "String",  "Ident", "False",      "True",   "Binary",   "Set",
                                      "LString", "Nil",   "Collection", "Single", "Currency", "Date",
                                      "WString", "Int64", "UTF8String"};
  if (type < sizeof names / sizeof names[0]) return names[type];
  if (type == static_cast<uint8_t>(TValueType::vaDouble))
    return "type 21 (Double or UTF-16 string, ambiguous between writers; not supported)";
  return Format("byte 0x%02X (no value kind)", type);
}

// ---------------------------------------------------------------- TWriter

TWriter::TWriter(TStream& stream, size_t bufSize, int codePage)
    : stream_(stream), buf_(bufSize < kMinBuffer ? kMinBuffer : bufSize), codePage_(codePage) {
  CheckCodePage(codePage);
  // Positions count from where the stream stands now, so a writer may start in the middle of a
  // stream.
  bufStart_ = stream_.GetPosition();
}

TWriter::~TWriter() {
  try {
    FlushBuffer();
  } catch (...) {
    // A destructor must not throw; callers that need to see the failure
    // call FlushBuffer() themselves first.
  }
}

void TWriter::FlushBuffer() {
  if (!used_) return;
  size_t n = used_;
  // Emptied first: after a failed write the bytes are not offered again.
  used_ = 0;
  // bufStart_ is the stream offset of the buffer's first byte. It moves on by what is handed over
  // while used_ falls to 0, so Position() gives the same answer before and after a flush.
  bufStart_ += static_cast<int64_t>(n);
  stream_.Write(buf_.data(), n);
}

int64_t TWriter::Position() const { return bufStart_ + static_cast<int64_t>(used_); }

// Gathers values in the buffer and passes whole blocks to the stream. With a 16-byte buffer
// holding 10 bytes, a 40-byte value first adds 6 and flushes 16; of the 34 left, 32 go directly to
// the stream and 2 start the new buffer.
void TWriter::Write(const void* buf, size_t count) {
  if (count <= buf_.size() - used_) {
    if (count) std::memcpy(buf_.data() + used_, buf, count);
    used_ += count;
    return;
  }
  // The buffer is filled to the brim and handed over whole, so the stream
  // sees full blocks; what is left of a large value goes over directly.
  const char* p = static_cast<const char*>(buf);
  size_t n = buf_.size() - used_;
  std::memcpy(buf_.data() + used_, p, n);
  used_ += n;
  p += n;
  count -= n;
  FlushBuffer();
  if (count >= buf_.size()) {
    // Rounded down to a multiple of the buffer size, so the remainder is always smaller than the
    // buffer and fits the copy below.
    size_t direct = count - count % buf_.size();
    bufStart_ += static_cast<int64_t>(direct);
    stream_.Write(p, direct);
    p += direct;
    count -= direct;
  }
  if (count) std::memcpy(buf_.data(), p, count);
  used_ = count;
}

void TWriter::WriteValue(TValueType v) { PutByte(static_cast<uint8_t>(v)); }

// Picks the smallest kind that holds v, testing the narrowest range first: 100 takes 2 bytes as
// Int8, 200 takes 3 as Int16 and 40000 takes 5 as Int32, kind byte included.
void TWriter::WriteInteger(int32_t v) {
  char b[5];
  size_t n;
  if (v >= -128 && v <= 127) {
    b[0] = static_cast<char>(TValueType::vaInt8);
    b[1] = static_cast<char>(v);
    n = 2;
  } else if (v >= -32768 && v <= 32767) {
    b[0] = static_cast<char>(TValueType::vaInt16);
    int16_t s = static_cast<int16_t>(v);
    std::memcpy(b + 1, &s, 2);
    n = 3;
  } else {
    b[0] = static_cast<char>(TValueType::vaInt32);
    std::memcpy(b + 1, &v, 4);
    n = 5;
  }
  // Room for 5 bytes is asked for even when n is 2 or 3, because the copy always writes 5. The
  // surplus lies beyond used_ and is overwritten by the next value.
  if (buf_.size() - used_ >= 5) [[likely]] {
    std::memcpy(buf_.data() + used_, b, 5);  // a fixed-size copy; only n bytes count
    used_ += n;
    return;
  }
  Write(b, n);
}

void TWriter::WriteInteger(int64_t v) {
  // Values within 32 bits go to the shorter kinds, so Int64 appears in the stream only for numbers
  // that need it, such as 3000000000.
  if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
    WriteInteger(static_cast<int32_t>(v));
    return;
  }
  char b[9];
  b[0] = static_cast<char>(TValueType::vaInt64);
  std::memcpy(b + 1, &v, 8);
  Write(b, 9);
}

// Lengths are stored as signed 32-bit numbers, and ReadLength refuses negative ones, so anything
// above 2147483647 is refused instead of wrapping round.
void TWriter::WriteLength(size_t n, const char* what) {
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EFilerError(Format("%s of %zu bytes is too long for a form stream", what, n));
  int32_t len = static_cast<int32_t>(n);
  Write(&len, 4);
}

// Takes bytes already in the stream's encoding. Up to 255 bytes fit the String kind with its
// one-byte length; 256 or more need LString with a four-byte length. The first branch builds the
// whole value in the buffer, and the rest does the same through Write when there is not enough
// room.
void TWriter::WriteEncodedString(const char* bytes, size_t n) {
  if (n <= 255 && buf_.size() - used_ >= n + 2) [[likely]] {
    char* d = buf_.data() + used_;
    d[0] = static_cast<char>(TValueType::vaString);
    d[1] = static_cast<char>(n);
    std::memcpy(d + 2, bytes, n);
    used_ += n + 2;
    return;
  }
  if (n <= 255) {
    char head[2] = {static_cast<char>(TValueType::vaString), static_cast<char>(n)};
    Write(head, 2);
  } else {
    // Tested before the kind byte goes out, so a refused string leaves nothing behind in the
    // stream.
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw EFilerError(Format("String of %zu bytes is too long for a form stream", n));
    PutByte(static_cast<uint8_t>(TValueType::vaLString));
    WriteLength(n, "String");
  }
  Write(bytes, n);
}

// lossless may be null when the caller does not care whether every character had a place in the
// code page.
std::string TWriter::Encode(const std::string& utf8, bool* lossless) const {
  std::string out;
  bool ok = Utf8ToCodePage(utf8, codePage_, out);
  if (lossless) *lossless = ok;
  return out;
}

// ASCII text goes out unconverted. Other text is converted to the code page, and only when that
// would lose a character does it become a UTF8String. ReadString accepts either form and gives
// UTF-8 back.
void TWriter::WriteString(const std::string& utf8) {
  if (IsAscii(utf8.data(), utf8.size())) {
    WriteEncodedString(utf8.data(), utf8.size());
    return;
  }
  bool ok = false;
  std::string bytes = Encode(utf8, &ok);
  if (ok)
    WriteEncodedString(bytes.data(), bytes.size());
  else
    WriteUTF8Str(utf8);  // the code page cannot hold it: keep every character
}

void TWriter::WriteUTF8Str(const std::string& utf8) {
  PutByte(static_cast<uint8_t>(TValueType::vaUTF8String));
  WriteLength(utf8.size(), "UTF8String");
  Write(utf8.data(), utf8.size());
}

void TWriter::WriteWideString(const std::string& utf8) {
  std::string units = Utf8ToUtf16Le(utf8);
  PutByte(static_cast<uint8_t>(TValueType::vaWString));
  if (units.size() / 2 > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EFilerError("WString is too long for a form stream");
  // The count is of UTF-16 units, not bytes or characters: a character outside the basic plane
  // counts as 2 and takes 4 bytes. ReadString doubles the count to find the byte length.
  int32_t count = static_cast<int32_t>(units.size() / 2);
  Write(&count, 4);
  Write(units.data(), units.size());
}

void TWriter::WriteBoolean(bool v) { PutByte(static_cast<uint8_t>(v ? TValueType::vaTrue : TValueType::vaFalse)); }

void TWriter::WriteFloat(long double v) {
  char b[11];
  b[0] = static_cast<char>(TValueType::vaExtended);
  std::memcpy(b + 1, &v, 10);  // sign, exponent and the 64-bit mantissa, bit for bit
  Write(b, 11);
}

void TWriter::WriteSingle(float v) {
  char b[5];
  b[0] = static_cast<char>(TValueType::vaSingle);
  std::memcpy(b + 1, &v, 4);
  Write(b, 5);
}

// The number is already multiplied by 10000, as ReadCurrency returns it: 12.5 is passed as 125000.
// Keeping it an integer avoids any rounding.
void TWriter::WriteCurrency(int64_t scaled) {
  char b[9];
  b[0] = static_cast<char>(TValueType::vaCurrency);
  std::memcpy(b + 1, &scaled, 8);
  Write(b, 9);
}

void TWriter::WriteDate(double v) {
  char b[9];
  b[0] = static_cast<char>(TValueType::vaDate);
  std::memcpy(b + 1, &v, 8);
  Write(b, 9);
}

// A Char has no kind of its own: it is a String of length 1, which is what ReadChar insists on.
// The byte is stored without code page conversion.
void TWriter::WriteChar(char c) {
  char b[3] = {static_cast<char>(TValueType::vaString), 1, c};
  Write(b, 3);
}

// Writes a length byte and the text with no kind byte. The length has no room for more than 255,
// and there is no UTF-8 fallback as in WriteString, so text the code page cannot hold is an error.
void TWriter::WriteShortStr(const std::string& utf8, const char* what) {
  const std::string* bytes = &utf8;
  std::string encoded;
  if (!IsAscii(utf8.data(), utf8.size())) {
    bool ok = false;
    encoded = Encode(utf8, &ok);
    if (!ok) throw EFilerError(Format("%s \"%s\" cannot be written in code page %d", what, utf8.c_str(), codePage_));
    bytes = &encoded;
  }
  // The limit applies to the encoded bytes: 200 letters that take two bytes each in UTF-8 but one
  // in the code page are 200 bytes here and pass.
  if (bytes->size() > 255) throw EFilerError(Format("%s \"%s\" is longer than 255 bytes", what, utf8.c_str()));
  PutByte(static_cast<uint8_t>(bytes->size()));
  Write(bytes->data(), bytes->size());
}

// The comparison ignores case, so "TRUE" is stored as the True kind and ReadIdent gives it back as
// "True"; the original spelling is not kept for these four.
void TWriter::WriteIdent(const std::string& ident) {
  // The identifiers that have kinds of their own are written as those kinds.
  if (SameTextAscii(ident, "False"))
    WriteValue(TValueType::vaFalse);
  else if (SameTextAscii(ident, "True"))
    WriteValue(TValueType::vaTrue);
  else if (SameTextAscii(ident, "Null"))
    WriteValue(TValueType::vaNull);
  else if (SameTextAscii(ident, "nil"))
    WriteValue(TValueType::vaNil);
  else {
    WriteValue(TValueType::vaIdent);
    WriteShortStr(ident, "Identifier");
  }
}

void TWriter::WriteBinary(const std::string& bytes) {
  PutByte(static_cast<uint8_t>(TValueType::vaBinary));
  WriteLength(bytes.size(), "Binary value");
  Write(bytes.data(), bytes.size());
}

void TWriter::WriteSet(const std::vector<std::string>& idents) {
  WriteValue(TValueType::vaSet);
  for (const auto& id : idents) {
    if (id.empty()) throw EFilerError("An empty identifier cannot be written in a set (it would end the set)");
    WriteShortStr(id, "Set element");
  }
  // A zero length byte ends the set. The elements "a" and "b" are stored as 01 61 01 62 00 after
  // the kind byte.
  PutByte(0);
}

// Names carry no kind byte, so the reader has to know from the context that one follows. An empty
// name is a single zero byte, the same byte that ends a property list.
void TWriter::WriteStr(const std::string& utf8) { WriteShortStr(utf8, "Name"); }

void TWriter::WriteSignature() { Write("TPF0", 4); }

// ---------------------------------------------------------------- TReader

TReader::TReader(TStream& stream, size_t bufSize, int codePage)
    : stream_(stream), buf_(bufSize < kMinBuffer ? kMinBuffer : bufSize), codePage_(codePage) {
  CheckCodePage(codePage);
  bufStart_ = stream_.GetPosition();
  // The size is taken once, here. Remaining() and the length checks built on it rely on this
  // figure, so data appended to the stream later is not counted.
  streamEnd_ = stream_.GetSize();
  // A stream positioned past its end is treated as having nothing left.
  if (streamEnd_ < bufStart_) streamEnd_ = bufStart_;
  valueAt_ = bufStart_;
}

TReader::~TReader() {
  // Give back what was read ahead: the stream continues right after the
  // last byte consumed.
  if (end_ == pos_) return;
  // Seeking back is needed because Fill reads whole blocks, usually beyond the last value asked
  // for.
  try {
    stream_.SetPosition(Position());
  } catch (...) {
    // Destructors do not throw.
  }
}

// Counts the bytes consumed, not the bytes fetched: the stream itself may already stand further on
// by what lies unread in the buffer.
int64_t TReader::Position() const { return bufStart_ + static_cast<int64_t>(pos_); }

int64_t TReader::Remaining() const {
  int64_t r = streamEnd_ - Position();
  return r < 0 ? 0 : r;
}

// Throws on every call, which is why the readers below can end in a call to it without returning a
// value.
void TReader::Error(const std::string& expected, const std::string& found, int64_t offset) const {
  throw EReadError(Format("Invalid stream format: expected %s, found %s at byte offset %lld", expected.c_str(),
                          found.c_str(), static_cast<long long>(offset)));
}

// Tries to have need unread bytes in the buffer. It does not fail at the end of the stream, so
// callers must look at end_ - pos_ afterwards, and need must not exceed the buffer size. With 3
// bytes unread at offset 13 of a 16-byte buffer, those 3 move to the front, bufStart_ grows by 13
// and up to 13 more are read.
void TReader::Fill(size_t need) {
  if (end_ - pos_ >= need) return;
  // Keep the unread tail, move it to the front, and read the next block.
  size_t keep = end_ - pos_;
  if (keep && pos_) std::memmove(buf_.data(), buf_.data() + pos_, keep);
  bufStart_ += static_cast<int64_t>(pos_);
  pos_ = 0;
  end_ = keep;
  // The stream may give fewer bytes than asked for, so reading goes on until need is met or a read
  // returns 0.
  while (end_ < need && end_ < buf_.size()) {
    size_t n = stream_.Read(buf_.data() + end_, buf_.size() - end_);
    if (!n) break;
    end_ += n;
  }
}

// Notes in valueAt_ where the value starts, so that later errors point at its kind byte and not at
// the place where reading stopped.
uint8_t TReader::ReadTypeByte(const char* expected) {
  valueAt_ = bufStart_ + static_cast<int64_t>(pos_);
  if (pos_ < end_) [[likely]]
    return static_cast<uint8_t>(buf_[pos_++]);
  Fill(1);
  if (pos_ == end_) Error(expected, "end of stream", valueAt_);
  return static_cast<uint8_t>(buf_[pos_++]);
}

// Copies exactly count bytes or raises EReadError. What the buffer holds is used first. With a
// 16-byte buffer holding 4 unread bytes, a 10-byte request refills for the other 6, while a
// 30-byte one reads its other 26 straight from the stream.
void TReader::ReadPayload(void* buf, size_t count, const char* what) {
  size_t avail = end_ - pos_;
  if (count <= avail) {
    if (count) std::memcpy(buf, buf_.data() + pos_, count);
    pos_ += count;
    return;
  }
  int64_t at = Position();
  // Checked before anything is consumed, so the message can give both the size wanted and the size
  // left. The test at the end catches a stream that delivers less than its size promised.
  if (static_cast<int64_t>(count) > Remaining())
    Error(ByteCount(static_cast<long long>(count)) + " of " + what, "end of stream after " + ByteCount(Remaining()),
          at);
  char* out = static_cast<char*>(buf);
  std::memcpy(out, buf_.data() + pos_, avail);
  size_t done = avail;
  pos_ = end_;
  size_t rest = count - done;
  if (rest < buf_.size()) {
    Fill(rest);
    size_t n = std::min(rest, end_ - pos_);
    std::memcpy(out + done, buf_.data() + pos_, n);
    pos_ += n;
    done += n;
  } else {
    // Large payloads go straight from the stream into place.
    bufStart_ += static_cast<int64_t>(end_);
    // The buffer is now empty and bufStart_ stands where the stream does; the loop advances it
    // with each read to keep Position() true.
    pos_ = end_ = 0;
    while (done < count) {
      size_t n = stream_.Read(out + done, count - done);
      if (!n) break;
      done += n;
      bufStart_ += static_cast<int64_t>(n);
    }
  }
  if (done < count)
    Error(ByteCount(static_cast<long long>(count)) + " of " + what,
          "end of stream after " + ByteCount(static_cast<long long>(done)), at);
}

void TReader::Read(void* buf, size_t count) { ReadPayload(buf, count, "data"); }

std::string TReader::ReadBytes(size_t count, const char* what) {
  std::string s;
  // Tested before the string is sized, so a damaged length cannot ask for more memory than the
  // stream has bytes.
  if (static_cast<int64_t>(count) > Remaining())
    Error(ByteCount(static_cast<long long>(count)) + " of " + what, "end of stream after " + ByteCount(Remaining()),
          Position());
  s.resize(count);
  ReadPayload(s.data(), count, what);
  return s;
}

size_t TReader::ReadLength(const char* what, size_t unitSize) {
  // Errors about a length point at the length field itself, not at the kind byte before it.
  int64_t at = Position();
  int32_t len;
  if (end_ - pos_ >= 4) {
    std::memcpy(&len, buf_.data() + pos_, 4);
    pos_ += 4;
  } else {
    ReadPayload(&len, 4, (std::string(what) + " length").c_str());
  }
  if (len < 0) Error(Format("a length of 0 or more for %s", what), Format("%d", len), at);
  // unitSize turns the count into bytes, in 64 bits so that doubling the largest count cannot
  // overflow. Remaining() is taken after the length field: a WString count of 10 needs 20 more
  // bytes.
  if (static_cast<int64_t>(len) * static_cast<int64_t>(unitSize) > Remaining())
    Error(std::string(what) + " of " +
              (unitSize == 1 ? ByteCount(len) : Format("%d UTF-16 unit%s", len, len == 1 ? "" : "s")),
          ByteCount(Remaining()) + " left in the stream", at);
  return static_cast<size_t>(len);
}

std::string TReader::Decode(const std::string& bytes) const {
  if (IsAscii(bytes.data(), bytes.size())) return bytes;
  return CodePageToUtf8(bytes, codePage_);
}

TValueType TReader::ReadValue() { return static_cast<TValueType>(ReadTypeByte("a value")); }

// Looks at the next byte without consuming it and leaves valueAt_ alone. At the end of the stream
// it raises an error, so it cannot be used to test whether more data follows.
TValueType TReader::NextValue() {
  if (pos_ == end_) {
    Fill(1);
    if (pos_ == end_) Error("a value", "end of stream", Position());
  }
  return static_cast<TValueType>(buf_[pos_]);
}

// The Null kind byte doubles as the end mark of a list. It is only peeked at, so ReadListEnd must
// still be called to consume it.
bool TReader::EndOfList() { return NextValue() == TValueType::vaNull; }

void TReader::CheckValue(TValueType expected) {
  std::string name = ValueTypeName(static_cast<uint8_t>(expected));
  uint8_t t = ReadTypeByte(name.c_str());
  if (t != static_cast<uint8_t>(expected)) Error(name, ValueTypeName(t), valueAt_);
}

void TReader::ReadListBegin() { CheckValue(TValueType::vaList); }

void TReader::ReadListEnd() {
  uint8_t t = ReadTypeByte("end of list");
  if (t != static_cast<uint8_t>(TValueType::vaNull)) Error("end of list", ValueTypeName(t), valueAt_);
}

// Expects the kind byte to be consumed already. Each width is read into a signed type of its own
// size, so the sign carries over to 64 bits: the single byte FF as Int8 gives -1.
int64_t TReader::ReadIntegerPayload(uint8_t type) {
  switch (static_cast<TValueType>(type)) {
    case TValueType::vaInt8: {
      int8_t v;
      ReadPayload(&v, 1, "Int8 value");
      return v;
    }
    case TValueType::vaInt16: {
      int16_t v;
      ReadPayload(&v, 2, "Int16 value");
      return v;
    }
    case TValueType::vaInt32: {
      int32_t v;
      ReadPayload(&v, 4, "Int32 value");
      return v;
    }
    case TValueType::vaInt64: {
      int64_t v;
      ReadPayload(&v, 8, "Int64 value");
      return v;
    }
    default:
      return 0;  // callers check the kind first
  }
}

static bool IsIntKind(uint8_t t) {
  return t == static_cast<uint8_t>(TValueType::vaInt8) || t == static_cast<uint8_t>(TValueType::vaInt16) ||
         t == static_cast<uint8_t>(TValueType::vaInt32) || t == static_cast<uint8_t>(TValueType::vaInt64);
}

int32_t TReader::ReadInteger() {
  // The common case first: an integer wholly in the buffer.
  if (end_ - pos_ >= 5) [[likely]] {
    // Five bytes is the longest form handled here, so one test covers all three kinds. A shorter
    // integer at the very end of the stream takes the slower path below with the same result.
    const char* p = buf_.data() + pos_;
    switch (static_cast<TValueType>(*p)) {
      case TValueType::vaInt8:
        valueAt_ = Position();
        pos_ += 2;
        return static_cast<int8_t>(p[1]);
      case TValueType::vaInt16: {
        valueAt_ = Position();
        int16_t v;
        std::memcpy(&v, p + 1, 2);
        pos_ += 3;
        return v;
      }
      case TValueType::vaInt32: {
        valueAt_ = Position();
        int32_t v;
        std::memcpy(&v, p + 1, 4);
        pos_ += 5;
        return v;
      }
      default:
        // Nothing has been consumed yet, so the general path starts again from the same kind byte.
        // It deals with Int64 and reports kinds that are not integers.
        break;
    }
  }
  uint8_t t = ReadTypeByte("Integer");
  int64_t at = valueAt_;
  if (!IsIntKind(t)) Error("Integer", ValueTypeName(t), at);
  int64_t v = ReadIntegerPayload(t);
  // An Int64 is accepted as long as its value fits, so the width chosen by the writer does not
  // matter: 5 stored as Int64 reads as 5.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    Error("Integer within 32 bits", Format("Int64 value %lld", static_cast<long long>(v)), at);
  return static_cast<int32_t>(v);
}

int64_t TReader::ReadInt64() {
  uint8_t t = ReadTypeByte("Integer");
  if (!IsIntKind(t)) Error("Integer", ValueTypeName(t), valueAt_);
  return ReadIntegerPayload(t);
}

std::string TReader::ReadString() {
  // The common case first: a String wholly in the buffer, taken from it
  // directly.
  if (end_ - pos_ >= 2 && buf_[pos_] == static_cast<char>(TValueType::vaString)) [[likely]] {
    size_t len = OpaqueLength(static_cast<uint8_t>(buf_[pos_ + 1]));
    // Falls through with nothing consumed when the text runs past the buffered bytes; the general
    // path then refills.
    if (len + 2 <= end_ - pos_) {
      valueAt_ = Position();
      const char* p = buf_.data() + pos_ + 2;
      pos_ += len + 2;
      if (IsAscii(p, len)) return std::string(p, len);
      return CodePageToUtf8(std::string(p, len), codePage_);
    }
  }
  uint8_t t = ReadTypeByte("String");
  int64_t at = valueAt_;
  switch (static_cast<TValueType>(t)) {
    case TValueType::vaString: {
      uint8_t len;
      ReadPayload(&len, 1, "String length");
      return Decode(ReadBytes(len, "String"));
    }
    case TValueType::vaLString: {
      size_t len = ReadLength("LString", 1);
      return Decode(ReadBytes(len, "LString"));
    }
    case TValueType::vaWString: {
      size_t units = ReadLength("WString", 2);
      std::string raw = ReadBytes(units * 2, "WString");
      // The result is UTF-8 whatever the stored kind. Code page decoding applies only to String
      // and LString; this kind is converted from UTF-16, and UTF8String bytes are returned as they
      // stand.
      return Utf16LeToUtf8(raw.data(), units);
    }
    case TValueType::vaUTF8String: {
      size_t len = ReadLength("UTF8String", 1);
      return ReadBytes(len, "UTF8String");
    }
    default:
      Error("String", ValueTypeName(t), at);
  }
}

bool TReader::ReadBoolean() {
  uint8_t t = ReadTypeByte("Boolean");
  if (t == static_cast<uint8_t>(TValueType::vaTrue)) return true;
  if (t == static_cast<uint8_t>(TValueType::vaFalse)) return false;
  Error("Boolean", ValueTypeName(t), valueAt_);
}

long double TReader::ReadFloat() {
  uint8_t t = ReadTypeByte("Float");
  switch (static_cast<TValueType>(t)) {
    case TValueType::vaExtended: {
      long double v = 0;  // the 6 bytes after the 10 that hold the number stay zero
      ReadPayload(&v, 10, "Extended value");
      return v;
    }
    case TValueType::vaSingle: {
      float v;
      ReadPayload(&v, 4, "Single value");
      return v;
    }
    default:
      // Integers are accepted as well, and the 64-bit mantissa holds every Int64 exactly.
      if (IsIntKind(t)) return static_cast<long double>(ReadIntegerPayload(t));
      Error("Float", ValueTypeName(t), valueAt_);
  }
}

float TReader::ReadSingle() {
  uint8_t t = ReadTypeByte("Single");
  if (t == static_cast<uint8_t>(TValueType::vaSingle)) {
    float v;
    ReadPayload(&v, 4, "Single value");
    return v;
  }
  // A float has 24 bits of mantissa, so larger integers are rounded: 16777217 becomes 16777216.
  if (IsIntKind(t)) return static_cast<float>(ReadIntegerPayload(t));
  Error("Single", ValueTypeName(t), valueAt_);
}

// Returns the amount times 10000. A Currency value is stored that way already, while an integer is
// a whole amount and is scaled here: 5 gives 50000.
int64_t TReader::ReadCurrency() {
  uint8_t t = ReadTypeByte("Currency");
  int64_t at = valueAt_;
  if (t == static_cast<uint8_t>(TValueType::vaCurrency)) {
    int64_t v;
    ReadPayload(&v, 8, "Currency value");
    return v;
  }
  if (IsIntKind(t)) {
    int64_t v = ReadIntegerPayload(t);
    // The largest whole amount that can be multiplied by 10000 within 64 bits, 922337203685477. It
    // is tested before multiplying because signed overflow is undefined.
    constexpr int64_t lim = std::numeric_limits<int64_t>::max() / 10000;
    if (v > lim || v < -lim) Error("Currency within range", Format("integer %lld", static_cast<long long>(v)), at);
    return v * 10000;
  }
  Error("Currency", ValueTypeName(t), at);
}

double TReader::ReadDate() {
  uint8_t t = ReadTypeByte("Date");
  if (t == static_cast<uint8_t>(TValueType::vaDate)) {
    double v;
    ReadPayload(&v, 8, "Date value");
    return v;
  }
  if (IsIntKind(t)) return static_cast<double>(ReadIntegerPayload(t));
  Error("Date", ValueTypeName(t), valueAt_);
}

char TReader::ReadChar() {
  uint8_t t = ReadTypeByte("Char");
  int64_t at = valueAt_;
  if (t != static_cast<uint8_t>(TValueType::vaString)) Error("Char (String of length 1)", ValueTypeName(t), at);
  uint8_t len;
  ReadPayload(&len, 1, "String length");
  if (len != 1) Error("Char (String of length 1)", Format("String of length %u", len), at);
  char c;
  ReadPayload(&c, 1, "Char");
  return c;
}

// The counterpart of WriteShortStr: one length byte, then that many bytes decoded to UTF-8. It
// leaves valueAt_ at the last kind byte read, since there is none here.
std::string TReader::ReadShortStr(const char* what) {
  uint8_t len;
  ReadPayload(&len, 1, what);
  return Decode(ReadBytes(len, what));
}

// The four kinds that WriteIdent substitutes for identifiers are turned back into their names, so
// callers see text in every case.
std::string TReader::ReadIdent() {
  uint8_t t = ReadTypeByte("Ident");
  switch (static_cast<TValueType>(t)) {
    case TValueType::vaIdent:
      return ReadShortStr("Ident");
    case TValueType::vaFalse:
      return "False";
    case TValueType::vaTrue:
      return "True";
    case TValueType::vaNil:
      return "nil";
    case TValueType::vaNull:
      return "Null";
    default:
      Error("Ident", ValueTypeName(t), valueAt_);
  }
}

std::string TReader::ReadBinary() {
  uint8_t t = ReadTypeByte("Binary");
  if (t != static_cast<uint8_t>(TValueType::vaBinary)) Error("Binary", ValueTypeName(t), valueAt_);
  size_t len = ReadLength("Binary value", 1);
  return ReadBytes(len, "Binary value");
}

std::vector<std::string> TReader::ReadSet() {
  uint8_t t = ReadTypeByte("Set");
  if (t != static_cast<uint8_t>(TValueType::vaSet)) Error("Set", ValueTypeName(t), valueAt_);
  std::vector<std::string> out;
  for (;;) {
    std::string id = ReadShortStr("Set element");
    // An empty element is the end mark and is not part of the result; duplicates are kept in
    // stream order.
    if (id.empty()) break;
    out.push_back(std::move(id));
  }
  return out;
}

std::string TReader::ReadStr() { return ReadShortStr("name"); }

void TReader::ReadSignature() {
  int64_t at = Position();
  // Tested first, so that a short stream is reported as short and not as a wrong signature.
  if (Remaining() < 4) Error("signature \"TPF0\"", "end of stream after " + ByteCount(Remaining()), at);
  char sig[4];
  ReadPayload(sig, 4, "signature");
  if (std::memcmp(sig, "TPF0", 4) != 0)
    Error("signature \"TPF0\"",
          Format("bytes %02X %02X %02X %02X", static_cast<unsigned char>(sig[0]), static_cast<unsigned char>(sig[1]),
                 static_cast<unsigned char>(sig[2]), static_cast<unsigned char>(sig[3])),
          at);
}

// Moves past one complete value of any known kind, with all it contains, without decoding text.
// The first call skips a simple value outright or opens a container; the loop then works on the
// innermost open container until none is left. A list holding 1 and an inner list of 2 pushes a
// frame for each list and pops each at its own end mark.
void TReader::SkipValue() {
  // Nested values are walked with an explicit stack, so a deeply nested
  // stream costs memory in proportion to its size, never the call stack.
  enum Frame : uint8_t { InList, InCollection, InItem };
  std::vector<Frame> open;
  // Skips one value, but for a List or Collection only its kind byte: the frame pushed here leaves
  // the contents to the loop below.
  auto skipOne = [&]() {
    uint8_t t = ReadTypeByte("a value");
    int64_t at = valueAt_;
    switch (static_cast<TValueType>(t)) {
      case TValueType::vaNull:
      case TValueType::vaFalse:
      case TValueType::vaTrue:
      case TValueType::vaNil:
        break;
      case TValueType::vaList:
        open.push_back(InList);
        break;
      case TValueType::vaCollection:
        open.push_back(InCollection);
        break;
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
      case TValueType::vaInt64:
        ReadIntegerPayload(t);
        break;
      case TValueType::vaExtended: {
        char b[10];
        ReadPayload(b, 10, "Extended value");
        break;
      }
      case TValueType::vaSingle: {
        char b[4];
        ReadPayload(b, 4, "Single value");
        break;
      }
      case TValueType::vaCurrency:
      case TValueType::vaDate: {
        char b[8];
        ReadPayload(b, 8, t == static_cast<uint8_t>(TValueType::vaDate) ? "Date value" : "Currency value");
        break;
      }
      case TValueType::vaString:
      case TValueType::vaIdent: {
        uint8_t len;
        ReadPayload(&len, 1, "String length");
        ReadBytes(len, "String");
        break;
      }
      case TValueType::vaLString:
      case TValueType::vaBinary:
      case TValueType::vaUTF8String:
        // The text is still read into a temporary string, so lengths are checked against the
        // stream just as in a real read.
        ReadBytes(ReadLength(ValueTypeName(t).c_str(), 1), "value");
        break;
      case TValueType::vaWString:
        ReadBytes(ReadLength("WString", 2) * 2, "WString");
        break;
      case TValueType::vaSet:
        for (;;) {
          uint8_t len;
          ReadPayload(&len, 1, "Set element");
          if (!len) break;
          ReadBytes(len, "Set element");
        }
        break;
      default:
        Error("a value", ValueTypeName(t), at);
    }
  };
  skipOne();
  while (!open.empty()) {
    // Taken by value, because skipOne and the collection case push onto open, which may move its
    // elements.
    Frame f = open.back();
    // One zero byte closes all three frames. In a list or collection it is the Null kind; in an
    // item it is the length byte of an empty name, which ends the properties.
    if (NextValue() == TValueType::vaNull) {
      ReadValue();
      open.pop_back();
      continue;
    }
    switch (f) {
      case InList:
        skipOne();
        break;
      case InCollection: {
        // An item: an optional index, then a List byte, then properties.
        uint8_t t = static_cast<uint8_t>(NextValue());
        // ReadInt64 is used so that an index of any integer width passes; its value is not needed
        // here.
        if (IsIntKind(t)) ReadInt64();
        CheckValue(TValueType::vaList);
        open.push_back(InItem);
        break;
      }
      case InItem:
        // A property is a name without a kind byte followed by one value. That value may open a
        // container, which the loop then finishes before coming back to this item.
        ReadStr();
        skipOne();
        break;
    }
  }
}

// Meant to be called straight after a count has been read, before storage is reserved for it:
// errors point at valueAt_, the last kind byte read. A minBytesEach of 0 or less leaves only the
// test for a negative count.
void TReader::CheckCount(int64_t count, int64_t minBytesEach, const char* what) {
  if (count < 0) Error(Format("%s of 0 or more", what), Format("%lld", static_cast<long long>(count)), valueAt_);
  // Dividing avoids the overflow that count * minBytesEach could cause. With 100 bytes left and at
  // least 8 per element, 12 is accepted and 13 refused.
  if (minBytesEach > 0 && count > Remaining() / minBytesEach)
    Error(Format("%s that the remaining %s can hold", what, ByteCount(Remaining()).c_str()),
          Format("%lld", static_cast<long long>(count)), valueAt_);
}

}  // namespace vcl
