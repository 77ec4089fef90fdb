// Text form files: the writer, from a binary form to its text.
#include "platform/vcl/FormFiles.h"
#include "platform/vcl/FormTextSupport.h"
#include "platform/vcl/ViewStream.h"

namespace vcl {

namespace {

using namespace formtext;

// Counted in units (characters, bytes or code points of the value), not in characters of output:
// an escape such as #233 is one unit but takes four characters, so a line of escapes runs longer.
constexpr size_t LineLength = 64;

// Reads the binary form front to back and appends its text to out_ as it goes. Object recurses for
// child components, and Value recurses through List and Collection. A failure throws, so no
// partial text reaches the caller.
class TTextWriter {
 public:
  // The bytes are viewed, not copied, so they must stay alive until Run returns.
  TTextWriter(std::string_view bytes, int codePage, const std::string& eol)
      : stream_(bytes), r_(stream_, 4096, codePage), codePage_(codePage), eol_(eol) {}

  std::string Run() {
    r_.ReadSignature();
    Object(0, 1);
    // The root object must use up the input; leftover bytes are an error and not silently dropped
    // from the text.
    if (r_.Remaining() > 0)
      r_.Error("the end of the form", Format("%lld more bytes", static_cast<long long>(r_.Remaining())), r_.Position());
    // Moves the result out, so a writer is good for one Run.
    return std::move(out_);
  }

 private:
  // For content that was read but can't be expressed in the text, whereas r_.Error reports input
  // that breaks the binary layout. The offset refers to the binary form.
  [[noreturn]] void NoText(const std::string& what, int64_t at) {
    throw EFilerError(Format("%s at byte offset %lld has no text form", what.c_str(), static_cast<long long>(at)));
  }

  void Indent(int n) { out_.append(static_cast<size_t>(n), ' '); }
  void NewLine(int indent) {
    out_ += eol_;
    Indent(indent);
  }

  // One length byte, then that many bytes, so at most 255. A length of zero gives an empty name,
  // which the callers judge.
  std::string ReadName() {
    uint8_t len = 0;
    r_.Read(&len, 1);
    std::string s(len, '\0');
    if (len) r_.Read(s.data(), len);
    return s;
  }

  void Object(int indent, int depth) {
    int64_t at = r_.Position();
    // Checked before anything of the object is read, which bounds the recursion on deeply nested
    // input.
    if (depth > MaxFormNesting)
      r_.Error(Format("components nested at most %d deep", MaxFormNesting), "deeper nesting", at);
    uint8_t flags = 0;
    std::string childPos;
    // Only a look ahead: a byte of 0xF0 or more is a flags prefix (0xF2 gives flags 2) and is then
    // consumed, while a lower one is the length of the class name and must be left for ReadName.
    uint8_t first = static_cast<uint8_t>(r_.NextValue());
    if ((first & 0xF0) == 0xF0) {
      r_.ReadValue();
      flags = first & 0x0F;
      if (flags & ffChildPos) {
        int64_t posAt = r_.Position();
        TFormValue pos = ReadFormValue(r_);
        if (pos.Type != TValueType::vaInt8 && pos.Type != TValueType::vaInt16 && pos.Type != TValueType::vaInt32 &&
            pos.Type != TValueType::vaInt64)
          r_.Error("an Integer child position", ValueTypeName(static_cast<uint8_t>(pos.Type)), posAt);
        childPos = std::to_string(IntValueOf(pos));
      }
    }
    int64_t classAt = r_.Position();
    std::string className = ReadName();
    if (!IsIdent(className, false)) NoText("The class name \"" + className + "\"", classAt);
    int64_t nameAt = r_.Position();
    std::string name = ReadName();
    // A component may be unnamed; the line then holds the class alone, without the colon.
    if (!name.empty() && !IsIdent(name, false)) NoText("The component name \"" + name + "\"", nameAt);
    Indent(indent);
    // Inherited wins when both flags are set.
    out_ += (flags & ffInherited) ? "inherited " : (flags & ffInline) ? "inline " : "object ";
    if (!name.empty()) out_ += name + ": ";
    out_ += className;
    if (flags & ffChildPos) out_ += " [" + childPos + "]";
    out_ += eol_;
    while (r_.NextValue() != TValueType::vaNull) Property(indent + 2);
    // Consumes the null that ends the properties. The children follow with a null of their own;
    // without this step their loop would stop at once on the first null.
    r_.ReadValue();
    while (r_.NextValue() != TValueType::vaNull) Object(indent + 2, depth + 1);
    r_.ReadValue();
    Indent(indent);
    out_ += "end";
    out_ += eol_;
  }

  // The reserved words are refused in either case of letters, because a line starting with one
  // would look like the end of this object or the start of a child.
  void Property(int indent) {
    int64_t at = r_.Position();
    std::string name = ReadName();
    if (!IsIdent(name, true) || SameWord(name, "end") || SameWord(name, "object") || SameWord(name, "inherited") ||
        SameWord(name, "inline"))
      NoText("The property name \"" + name + "\"", at);
    // Taken before the value is read. Values nested inside it carry no offsets, so their errors
    // report this one too.
    int64_t valueAt = r_.Position();
    TFormValue v = ReadFormValue(r_);
    Indent(indent);
    out_ += name;
    out_ += " = ";
    Value(v, indent, valueAt);
    out_ += eol_;
  }

  // One value in its text form: numbers and words here, the values made of
  // parts (lists, strings, binary data, sets, collections) by the functions
  // below.
  void Value(const TFormValue& v, int indent, int64_t at) {
    switch (v.Type) {
      case TValueType::vaList:
        List(v, indent, at);
        break;
      case TValueType::vaInt8:
      case TValueType::vaInt16:
      case TValueType::vaInt32:
      case TValueType::vaInt64:
        // The stored width decides the sign: the single byte 0xFF of a vaInt8 prints as -1.
        out_ += std::to_string(IntValueOf(v));
        break;
      case TValueType::vaExtended: {
        std::string text;
        if (!FormatExtended(v.Data, text)) NoText("The Extended value (NaN, infinite or not a valid number)", at);
        out_ += text;
        break;
      }
      case TValueType::vaSingle: {
        std::string text;
        // The suffix keeps the kind visible: 1 becomes "1.0s" here, and "1.0d" as a Date.
        if (!FormatShortest(LoadLE<float>(v.Data), 's', text)) NoText("The Single value (NaN or infinite)", at);
        out_ += text;
        break;
      }
      case TValueType::vaDate: {
        std::string text;
        if (!FormatShortest(LoadLE<double>(v.Data), 'd', text)) NoText("The Date value (NaN or infinite)", at);
        out_ += text;
        break;
      }
      case TValueType::vaCurrency:
        // The stored integer counts ten-thousandths: 12500 gives "1.25c" and 10000 gives "1.0c".
        out_ += FormatCurrency(LoadLE<int64_t>(v.Data));
        break;
      case TValueType::vaString:
      case TValueType::vaLString:
        ByteString(v.Data, indent);
        break;
      case TValueType::vaWString:
        WideString(Utf16CodePoints(v.Data), indent);
        break;
      case TValueType::vaUTF8String:
        WideString(Utf8CodePoints(v.Data), indent);
        break;
      case TValueType::vaIdent:
        if (!IsIdent(v.Data, true)) NoText("The identifier \"" + v.Data + "\"", at);
        out_ += v.Data;
        break;
      case TValueType::vaFalse:
        out_ += "False";
        break;
      case TValueType::vaTrue:
        out_ += "True";
        break;
      case TValueType::vaNil:
        out_ += "nil";
        break;
      case TValueType::vaBinary:
        Binary(v.Data, indent);
        break;
      case TValueType::vaSet:
        Set(v, at);
        break;
      case TValueType::vaCollection:
        Collection(v, indent, at);
        break;
      default:
        NoText("A value of kind " + ValueTypeName(static_cast<uint8_t>(v.Type)), at);
    }
  }

  // "(" then each item on a line of its own, then ")".
  void List(const TFormValue& v, int indent, int64_t at) {
    out_ += '(';
    // The line break comes before each item, so the closing parenthesis sits right after the last
    // one and an empty list is "()".
    for (const TFormValue& item : v.Items) {
      NewLine(indent + 2);
      Value(item, indent + 2, at);
    }
    out_ += ')';
  }

  // "{" then the bytes in hexadecimal, 32 to a line, then "}".
  void Binary(const std::string& data, int indent) {
    static const char hex[] = "0123456789ABCDEF";
    out_ += '{';
    // A full line costs 64 digits, indent + 2 spaces and the line end. This only saves
    // reallocations; the text doesn't depend on it.
    out_.reserve(out_.size() + data.size() / 32 * (66 + static_cast<size_t>(indent) + eol_.size()) + 80);
    // Room for exactly 32 bytes at two digits each; it must grow with the step of the loop below.
    char line[64];
    for (size_t i = 0; i < data.size(); i += 32) {
      NewLine(indent + 2);
      size_t end = std::min(data.size(), i + 32);
      char* o = line;
      for (size_t k = i; k < end; ++k) {
        unsigned char b = static_cast<unsigned char>(data[k]);
        *o++ = hex[b >> 4];
        *o++ = hex[b & 15];
      }
      out_.append(line, static_cast<size_t>(o - line));
    }
    out_ += '}';
  }

  // "[a, b, c]": the names of the set's elements.
  void Set(const TFormValue& v, int64_t at) {
    out_ += '[';
    bool firstItem = true;
    for (const TFormValue& id : v.Items) {
      if (!IsIdent(id.Data, false)) NoText("The set element \"" + id.Data + "\"", at);
      if (!firstItem) out_ += ", ";
      out_ += id.Data;
      firstItem = false;
    }
    out_ += ']';
  }

  // "<" then each item ("item [n]", its properties, "end"), then ">".
  void Collection(const TFormValue& v, int indent, int64_t at) {
    out_ += '<';
    for (const TFormValue& item : v.Items) {
      NewLine(indent + 2);
      out_ += "item";
      // The item's index, if stored, is the first entry of its Items.
      if (!item.Items.empty()) out_ += " [" + std::to_string(IntValueOf(item.Items.front())) + "]";
      out_ += eol_;
      for (const TFormProperty& p : item.Props) {
        // Only "end" is refused here, since an item has no child components whose opening words
        // could be confused with a property.
        if (!IsIdent(p.Name, true) || SameWord(p.Name, "end")) NoText("The property name \"" + p.Name + "\"", at);
        Indent(indent + 4);
        out_ += p.Name;
        out_ += " = ";
        Value(p.Value, indent + 4, at);
        out_ += eol_;
      }
      Indent(indent + 2);
      out_ += "end";
    }
    out_ += '>';
  }

  // The code points of UTF-16LE text; a lone surrogate stays as it is.
  static std::vector<uint32_t> Utf16CodePoints(const std::string& data) {
    std::vector<uint32_t> cps;
    size_t n = data.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      uint32_t u = static_cast<unsigned char>(data[2 * i]) | (static_cast<unsigned char>(data[2 * i + 1]) << 8);
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
        uint32_t u2 = static_cast<unsigned char>(data[2 * i + 2]) | (static_cast<unsigned char>(data[2 * i + 3]) << 8);
        if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
          cps.push_back(0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
          ++i;
          continue;
        }
      }
      cps.push_back(u);
    }
    return cps;
  }

  // The code points of UTF-8 text; a byte that starts no valid sequence
  // stands for itself.
  static std::vector<uint32_t> Utf8CodePoints(const std::string& data) {
    std::vector<uint32_t> cps;
    size_t i = 0;
    while (i < data.size()) {
      uint32_t cp;
      // DecodeUtf8 leaves i alone on failure, so the step past the bad byte happens here; without
      // it the loop would not end.
      if (!DecodeUtf8(data, i, cp)) cp = static_cast<unsigned char>(data[i++]);
      cps.push_back(cp);
    }
    return cps;
  }

  // kByte and kCodePoint differ in the text only by padding: byte 233 is #233, code point 233 is
  // #0233.
  enum : uint8_t { kChar, kByte, kCodePoint };
  struct Unit {
    uint32_t Value;
    uint8_t Kind;
  };

  // A string of the form's code page: printable ASCII quoted, other bytes
  // as #n.
  void ByteString(const std::string& data, int indent) {
    std::vector<Unit> units;
    units.reserve(data.size());
    for (char c : data) {
      unsigned char b = static_cast<unsigned char>(c);
      units.push_back({b, static_cast<uint8_t>(b >= 32 && b <= 126 ? kChar : kByte)});
    }
    String(units, indent);
  }

  // Prefers the form's code page: a character it can hold is written as its bytes, possibly
  // several units, and the rest as code points.
  void WideString(const std::vector<uint32_t>& cps, int indent) {
    std::vector<Unit> units;
    units.reserve(cps.size());
    std::string utf8, bytes;
    for (uint32_t cp : cps) {
      if (cp >= 32 && cp <= 126) {
        units.push_back({cp, kChar});
        continue;
      }
      bool held = false;
      // Surrogates and values above 0x10FFFF have no UTF-8 form, so they skip the conversion and
      // stay code points.
      if (cp < 0xD800 || (cp > 0xDFFF && cp <= 0x10FFFF)) {
        utf8.clear();
        AppendUtf8(utf8, cp);
        bytes.clear();
        // An empty result counts as not held, or the character would vanish from the text.
        held = Utf8ToCodePage(utf8, codePage_, bytes) && !bytes.empty();
      }
      if (held)
        for (char b : bytes) units.push_back({static_cast<unsigned char>(b), kByte});
      else
        units.push_back({cp, kCodePoint});
    }
    String(units, indent);
  }

  // Quoted runs of printable characters and #n escapes, split into lines of
  // about LineLength characters joined by "+".
  void String(const std::vector<Unit>& units, int indent) {
    if (units.empty()) {
      out_ += "''";
      return;
    }
    // A string of 65 units starts on a line of its own, with 64 units there and one on the next;
    // 64 units stay beside the property name.
    if (units.size() > LineLength) NewLine(indent + 2);
    bool quoted = false;
    size_t onLine = 0;
    for (const Unit& u : units) {
      // Tested before a unit is written, so a string that exactly fills its line gets no dangling
      // "+".
      if (onLine >= LineLength) {
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += " +";
        NewLine(indent + 2);
        onLine = 0;
      }
      if (u.Kind == kChar) {
        if (!quoted) out_ += '\'';
        quoted = true;
        out_ += static_cast<char>(u.Value);
        // A quote inside the quotes is doubled: it's becomes 'it''s'.
        if (u.Value == '\'') out_ += '\'';
      } else {
        // An escape stands outside the quotes: a, byte 10, b gives 'a'#10'b'.
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += '#';
        out_ += u.Kind == kCodePoint ? Format("%04u", u.Value) : std::to_string(u.Value);
      }
      ++onLine;
    }
    if (quoted) out_ += '\'';
  }

  // Must stay declared before r_, which is constructed from it.
  TViewStream stream_;
  TReader r_;
  int codePage_;
  std::string eol_;
  std::string out_;
};

}  // namespace

std::string ObjectBinaryToText(std::string_view bytes, int codePage, const std::string& eol) {
  return TTextWriter(bytes, codePage, eol).Run();
}

}  // namespace vcl
