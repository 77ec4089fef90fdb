// Stand-in for the runtime's filer: the typed value writer (TWriter) and
// reader (TReader) of form files, and the filer interface through which a
// component defines extra properties.
//
// Every value is one type byte followed by its payload (docs/form-files.md
// in the repository describes each kind). Both classes buffer the stream in
// blocks (4096 bytes unless told otherwise). Strings are UTF-8 inside; the
// 8-bit kinds (String, LString, Ident) are converted from and to the form's
// code page, 1252 unless set otherwise. A string that the code page cannot
// hold is written as UTF8String so no character is lost.
//
// Reading errors are EReadError with a message that says what was expected,
// what was found and the byte offset in the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

namespace vcl {

enum class TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// Name of a value kind for messages ("Int8", "String", ...; "byte 0x7F" for
// an unknown one).
std::string ValueTypeName(uint8_t type);

class TWriter;
class TReader;

// What a component's DefineProperties talks to: the filer that is reading
// or writing it. Reading filers call the reader callback of a property
// found in the stream; writing filers call the writer callback when hasData.
class TFiler {
 public:
  virtual ~TFiler() = default;
  virtual void DefineProperty(const std::string& name, std::function<void(TReader&)> readData,
                              std::function<void(TWriter&)> writeData, bool hasData) = 0;
  virtual void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> readData,
                                    std::function<void(TStream&)> writeData, bool hasData) = 0;
};

class TWriter {
 public:
  explicit TWriter(TStream& stream, size_t bufSize = 4096, int codePage = 1252);
  // Flushes what is buffered; errors are swallowed here, so call
  // FlushBuffer() first where a failed write must be seen.
  ~TWriter();
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;

  void FlushBuffer();
  // Absolute position in the stream of the next byte written.
  int64_t Position() const;
  int CodePage() const { return codePage_; }

  void WriteValue(TValueType v);
  // Smallest of Int8, Int16, Int32 that holds the value.
  void WriteInteger(int32_t v);
  // Int64 only when the value does not fit 32 bits.
  void WriteInteger(int64_t v);
  // String when the code-page text is at most 255 bytes, else LString;
  // UTF8String when the code page cannot hold the text.
  void WriteString(const std::string& utf8);
  void WriteUTF8Str(const std::string& utf8);     // vaUTF8String
  void WriteWideString(const std::string& utf8);  // vaWString (UTF-16LE)
  void WriteBoolean(bool v);
  void WriteFloat(long double v);  // vaExtended, 80-bit exact
  void WriteSingle(float v);
  void WriteCurrency(int64_t scaled);
  void WriteDate(double v);
  // A String of length 1 holding the byte as is (no code-page conversion).
  void WriteChar(char c);
  void WriteIdent(const std::string& ident);
  void WriteListBegin() { WriteValue(TValueType::vaList); }
  void WriteListEnd() { WriteValue(TValueType::vaNull); }
  void WriteBinary(const std::string& bytes);
  // Set: identifiers, then an empty one.
  void WriteSet(const std::vector<std::string>& idents);
  // Raw 1-byte-length string without a type byte (names in form files).
  void WriteStr(const std::string& utf8);
  void WriteSignature();  // "TPF0"
  void Write(const void* buf, size_t count);

 private:
  std::string Encode(const std::string& utf8, bool* lossless) const;
  void PutByte(uint8_t b) {
    if (used_ == buf_.size()) FlushBuffer();
    buf_[used_++] = static_cast<char>(b);
  }
  // Type byte and bytes of an 8-bit string kind already in the code page:
  // String up to 255 bytes, else LString.
  void WriteEncodedString(const char* bytes, size_t n);
  // 1-byte length and the bytes; EFilerError when longer than 255 bytes or
  // not representable in the code page.
  void WriteShortStr(const std::string& utf8, const char* what);
  void WriteLength(size_t n, const char* what);
  TStream& stream_;
  std::vector<char> buf_;
  size_t used_ = 0;
  int64_t bufStart_ = 0;  // stream offset of buf_[0]
  int codePage_;
};

class TReader {
 public:
  explicit TReader(TStream& stream, size_t bufSize = 4096, int codePage = 1252);
  // Gives back to the stream what was read ahead and not used, so the
  // stream's position is right after the last value read.
  ~TReader();
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // Absolute position in the stream of the next byte to be read.
  int64_t Position() const;
  // Bytes left between Position() and the end of the stream.
  int64_t Remaining() const;
  int CodePage() const { return codePage_; }

  TValueType ReadValue();
  TValueType NextValue();  // peeks without consuming
  bool EndOfList();        // next value is vaNull (not consumed)
  void ReadListBegin();
  void ReadListEnd();
  void CheckValue(TValueType expected);

  int32_t ReadInteger();     // Int8, Int16, Int32; Int64 when it fits
  int64_t ReadInt64();       // Int8 .. Int64
  std::string ReadString();  // String, LString, WString, UTF8String
  bool ReadBoolean();
  // Extended (also Single and the Int kinds); the kind 21, a Double for one
  // family of writers and a UTF-16 string for another, is refused.
  long double ReadFloat();
  float ReadSingle();
  int64_t ReadCurrency();
  double ReadDate();
  char ReadChar();          // a String of length 1, its byte as is
  std::string ReadIdent();  // Ident; also False, True, Nil, Null as their names
  std::string ReadBinary();
  std::vector<std::string> ReadSet();
  std::string ReadStr();               // raw 1-byte-length string, code-page converted
  void ReadSignature();                // "TPF0" or EReadError
  void Read(void* buf, size_t count);  // raw bytes or EReadError
  // Skips one value of any kind, nested ones included.
  void SkipValue();

  // Raises EReadError when count is negative or more than the remaining
  // bytes can hold at minBytesEach bytes per item; "what" names the count.
  void CheckCount(int64_t count, int64_t minBytesEach, const char* what);

  [[noreturn]] void Error(const std::string& expected, const std::string& found, int64_t offset) const;

 private:
  void Fill(size_t need);
  std::string Decode(const std::string& bytes) const;
  // Reads a type byte; at the end of the stream an error says that
  // "expected" was expected. Records the value's offset for messages.
  uint8_t ReadTypeByte(const char* expected);
  // Reads count payload bytes of the value "what" (for messages).
  void ReadPayload(void* buf, size_t count, const char* what);
  // A 4-byte length of a string or binary kind, checked against the bytes
  // left (each unit taking unitSize bytes) before anything is allocated.
  size_t ReadLength(const char* what, size_t unitSize);
  std::string ReadBytes(size_t count, const char* what);
  std::string ReadShortStr(const char* what);
  int64_t ReadIntegerPayload(uint8_t type);
  TStream& stream_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  int64_t bufStart_ = 0;   // stream offset of buf_[0]
  int64_t streamEnd_ = 0;  // stream size when the reader was made
  int64_t valueAt_ = 0;    // offset of the type byte of the last value
  int codePage_;
};

// Code-page conversion of 8-bit text. Single-byte code pages map every byte
// (bytes the code page leaves undefined map to the code point of the same
// number, so they survive a round trip); 932, 936, 949 and 950 are
// multi-byte. Unknown code pages raise EFilerError.
std::string CodePageToUtf8(const std::string& bytes, int codePage);
// Returns false when a character has no byte form in the code page.
bool Utf8ToCodePage(const std::string& utf8, int codePage, std::string& out);
// Raises EFilerError when the code page is not supported.
void CheckCodePage(int codePage);
// UTF-16LE (units code units at data) to UTF-8; an unpaired surrogate
// becomes U+FFFD.
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp);
std::string Utf16LeToUtf8(const char* data, size_t units);
// UTF-8 to UTF-16LE bytes; a byte that is not well-formed UTF-8 becomes
// U+FFFD.
std::string Utf8ToUtf16Le(const std::string& utf8);

}  // namespace vcl
