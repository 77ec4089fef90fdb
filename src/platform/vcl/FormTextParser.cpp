// Text form files: the parser, from a text form to the binary form.
//
// Reading accepts the layouts of the writers in use: floats as
// 0.100000000000000000 or  1.00000000000000000E-0001, strings joined by "+"
// over several lines, #nnn and #$hh characters, doubled quotes, lists closed
// on the last item's line or on a line of their own, collections, binary
// blocks, $ hex integers, and the s, c and d suffixes of Single, Currency and
// Date values. Quoted characters above 127 are taken as UTF-8 when the whole
// file is UTF-8 (or starts with its byte-order mark), else as bytes of the
// form's code page.
#include "platform/vcl/FormFiles.h"
#include "platform/vcl/FormTextSupport.h"
#include "platform/vcl/ViewStream.h"

namespace vcl {

namespace {

using namespace formtext;

// Char is the fallback kind: one character that starts no symbol, number or string. The scanner
// doesn't judge whether it is legal at that place; the grammar methods do.
enum class Tk { End, Symbol, String, Integer, Float, Char };

// A piece of a string literal: bytes of the code page, or code points.
struct TextRun {
  // Selects which of the two containers is in use: CodePoints when true, Bytes when false. The
  // other one stays empty.
  bool Unicode = false;
  std::string Bytes;
  std::vector<uint32_t> CodePoints;
};

// The fields that carry meaning depend on Kind: Int is set for integers, Suffix for floats, Ch for
// single characters and Runs for strings. Line and Column give the token's first character, so an
// error can point there even after the scanner has moved on.
struct Token {
  Tk Kind = Tk::End;
  int Line = 1, Column = 1;
  std::string Text;  // symbol; number without its suffix
  char Ch = 0;       // Char tokens
  char Suffix = 0;   // float suffix: s, c, d or 0
  int64_t Int = 0;
  std::vector<TextRun> Runs;
};

// Recursive descent with one token of lookahead. Next() scans the text at p_ into tok_, the
// grammar methods look at tok_ to choose a rule, and the output methods append to out_ as the text
// is read, so no tree is built. On entry to a grammar method tok_ is the first token of its
// construct; on return it is the first token after it.
class TTextParser {
 public:
  TTextParser(std::string_view text, int codePage, std::vector<TTextMark>* marks)
      : s_(text), codePage_(codePage), marks_(marks) {
    CheckCodePage(codePage);
    // The mark is skipped, and lineStart_ moves with p_ so that the first real character is still
    // column 1. It also settles the encoding, so Utf8() won't test the text later.
    if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
      p_ = lineStart_ = 3;
      utf8_ = 1;
    }
  }

  // Runs once per parser, because the result is moved out of out_. The first Next() loads the
  // lookahead that the grammar methods expect. The text must hold exactly one outermost object; a
  // second one after its end is refused.
  std::string Parse() {
    out_ = "TPF0";
    Next();
    if (!IsObjectKeyword()) Fail("object, inherited or inline");
    Object(1);
    if (tok_.Kind != Tk::End) Fail("the end of the form");
    return std::move(out_);
  }

 private:
  // ---- errors
  std::string Describe(const Token& t) const {
    switch (t.Kind) {
      case Tk::End:
        return "the end of the file";
      case Tk::Symbol:
        return "'" + t.Text + "'";
      case Tk::String:
        return "a string";
      case Tk::Integer:
      case Tk::Float:
        // The scanner keeps the suffix out of Text, so it is put back here to show the number as
        // it was written.
        return "the number " + t.Text + (t.Suffix ? std::string(1, t.Suffix) : "");
      case Tk::Char:
        return "'" + std::string(1, t.Ch) + "'";
    }
    return "?";
  }
  // Callers depend on this not returning: Value() has cases that end in Fail() with no break or
  // return after it.
  [[noreturn]] void FailAt(int line, int col, const std::string& msg) const {
    throw EReadError(Format("Invalid text form: %s at line %d, column %d", msg.c_str(), line, col));
  }
  [[noreturn]] void Fail(const std::string& expected) const {
    FailAt(tok_.Line, tok_.Column, "expected " + expected + ", found " + Describe(tok_));
  }
  // Counts bytes from 1, not characters, so a two-byte UTF-8 letter earlier in the line moves the
  // column by two.
  int Col() const { return static_cast<int>(p_ - lineStart_) + 1; }
  // The answer covers the whole text and is kept, so one file can't have some strings read as
  // UTF-8 and others as code page bytes.
  bool Utf8() {
    if (utf8_ < 0) utf8_ = IsUtf8(s_) ? 1 : 0;
    return utf8_ == 1;
  }

  // ---- scanner
  void SkipBlanks() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        ++line_;
        lineStart_ = ++p_;
      } else if (c == '\r') {
        // CR LF counts as one line end and a lone CR as one too; otherwise line numbers in errors
        // and marks would drift.
        ++p_;
        if (p_ < s_.size() && s_[p_] == '\n') ++p_;
        ++line_;
        lineStart_ = p_;
      } else if (c == '\0') {
        // This test has to come before the one for blanks, which would accept a NUL as just
        // another control character.
        FailAt(line_, Col(), "found a NUL byte");
      } else if (static_cast<unsigned char>(c) <= ' ') {
        ++p_;
      } else {
        break;
      }
    }
  }

  void Next() {
    SkipBlanks();
    // The reset also leaves Kind at End, so returning at the end of the text yields a proper End
    // token with a position. Calling Next() again there gives End again.
    tok_ = Token();
    tok_.Line = line_;
    tok_.Column = Col();
    if (p_ >= s_.size()) return;
    char c = s_[p_];
    if (IsLetter(c)) {
      size_t b = p_;
      // A dot joins the symbol only when a letter follows, so Font.Name is a single token. Places
      // that don't allow a qualified name must check for the dot themselves, as Object() does.
      while (p_ < s_.size() && (IsIdentChar(s_[p_]) || (s_[p_] == '.' && p_ + 1 < s_.size() && IsLetter(s_[p_ + 1]))))
        ++p_;
      tok_.Kind = Tk::Symbol;
      tok_.Text = std::string(s_.substr(b, p_ - b));
    } else if (IsDigit(c) || c == '$' ||
               ((c == '-' || c == '+') && p_ + 1 < s_.size() && (IsDigit(s_[p_ + 1]) || s_[p_ + 1] == '$'))) {
      Number();
    } else if (c == '\'' || c == '#') {
      StringLiteral();
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      FailAt(line_, Col(), "found a character that has no place outside quotes");
    } else {
      tok_.Kind = Tk::Char;
      tok_.Ch = c;
      ++p_;
    }
  }

  void Number() {
    size_t b = p_;
    bool negative = false;
    if (s_[p_] == '-' || s_[p_] == '+') negative = s_[p_++] == '-';
    if (s_[p_] == '$') {
      ++p_;
      // The width is chosen by the count of digits written, leading zeros included, not by the
      // value. $FFFFFFFF has 8 digits and gives -1, while $0FFFFFFFF has 9 and gives 4294967295.
      size_t h = p_;
      uint64_t v = 0;
      while (p_ < s_.size() && HexDigit(s_[p_]) >= 0) {
        if (p_ - h >= 16) FailAt(tok_.Line, tok_.Column, "a hex number of more than 16 digits");
        v = (v << 4) | static_cast<uint64_t>(HexDigit(s_[p_++]));
      }
      if (p_ == h) FailAt(tok_.Line, tok_.Column, "expected hex digits after '$'");
      if (p_ < s_.size() && IsIdentChar(s_[p_])) FailAt(line_, Col(), "expected the end of the hex number");
      // Up to 8 digits is a 32-bit value ($FFFFFFFF is -1), as the platform reads it.
      int64_t value =
          p_ - h <= 8 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))) : static_cast<int64_t>(v);
      tok_.Kind = Tk::Integer;
      tok_.Int = negative ? -value : value;
      tok_.Text = std::string(s_.substr(b, p_ - b));
      return;
    }
    bool isFloat = false;
    while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    // The dot is taken only with a digit after it. In "1." it stays unread, and the check for the
    // end of the number below reports it.
    if (p_ < s_.size() && s_[p_] == '.' && p_ + 1 < s_.size() && IsDigit(s_[p_ + 1])) {
      isFloat = true;
      ++p_;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      // Looks ahead with q and moves p_ only once a digit is found after the optional sign, so an
      // e without digits isn't swallowed as part of the number.
      size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && IsDigit(s_[q])) {
        isFloat = true;
        p_ = q;
        while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
      }
    }
    tok_.Text = std::string(s_.substr(b, p_ - b));
    // The letter is a suffix only if the word ends there: 5c is a Currency value, but 5cm is an
    // error. The NUL test is needed because strchr also matches the terminator of its list. A
    // suffix makes a float even of plain digits.
    if (p_ < s_.size() && std::strchr("sScCdD", s_[p_]) && s_[p_] != '\0' &&
        !(p_ + 1 < s_.size() && IsIdentChar(s_[p_ + 1]))) {
      // Setting bit 0x20 turns an ASCII capital into its small letter, so Float() has to handle
      // only s, d and c.
      tok_.Suffix = static_cast<char>(s_[p_] | 0x20);
      isFloat = true;
      ++p_;
    }
    if (p_ < s_.size() && (IsIdentChar(s_[p_]) || s_[p_] == '.'))
      FailAt(line_, Col(), "expected the end of the number " + tok_.Text);
    if (isFloat) {
      tok_.Kind = Tk::Float;
      return;
    }
    tok_.Kind = Tk::Integer;
    std::string_view digits(tok_.Text);
    // from_chars accepts a leading minus but not a plus, so +5 would fail without this.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), tok_.Int);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
      FailAt(tok_.Line, tok_.Column, "the integer " + tok_.Text + " is outside the 64-bit range");
  }

  // A new run starts only when the kind changes, so text of one kind gathers in one run and the
  // order of the runs is the order of the characters. AddCodePoint() works the same way from the
  // other side.
  void AddBytes(std::vector<TextRun>& runs, const char* b, size_t n) {
    if (runs.empty() || runs.back().Unicode) runs.push_back(TextRun{});
    runs.back().Bytes.append(b, n);
  }
  void AddCodePoint(std::vector<TextRun>& runs, uint32_t cp) {
    if (runs.empty() || !runs.back().Unicode) runs.push_back(TextRun{true, {}, {}});
    runs.back().CodePoints.push_back(cp);
  }

  void StringLiteral() {
    tok_.Kind = Tk::String;
    std::vector<TextRun>& runs = tok_.Runs;
    // Quoted parts and # codes that touch form one literal: 'a'#13#10'b' is four characters in a
    // single token. A blank between them ends the token, and then a + is needed to go on.
    while (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) {
      if (s_[p_] == '\'') {
        ++p_;
        for (;;) {
          if (p_ >= s_.size() || s_[p_] == '\n' || s_[p_] == '\r')
            FailAt(line_, Col(), "a string that is not closed on its line (a quote is missing)");
          char c = s_[p_];
          if (c == '\'') {
            // A doubled quote stands for one quote and keeps the string open, so 'It''s' gives
            // It's. This must be tested before the quote is taken as the closing one.
            if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
              AddBytes(runs, "'", 1);
              p_ += 2;
              continue;
            }
            ++p_;
            break;
          }
          if (static_cast<unsigned char>(c) < 0x80) {
            size_t b = p_;
            // ASCII goes in as bytes even in a UTF-8 file, a whole stretch at a time. The stretch
            // stops at a quote or line end so that the loop above can deal with it.
            while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) < 0x80 && s_[p_] != '\'' && s_[p_] != '\n' &&
                   s_[p_] != '\r')
              ++p_;
            AddBytes(runs, s_.data() + b, p_ - b);
          } else if (Utf8()) {
            uint32_t cp;
            size_t q = p_;
            if (!DecodeUtf8(s_, q, cp)) FailAt(line_, Col(), "a byte that is not UTF-8");
            p_ = q;
            AddCodePoint(runs, cp);
          } else {
            AddBytes(runs, s_.data() + p_, 1);
            ++p_;
          }
        }
      } else {
        // Kept from before the digits are read, so that errors point at the # and not into the
        // number.
        int col = Col();
        ++p_;
        uint64_t v = 0;
        size_t digits = 0;
        bool hex = p_ < s_.size() && s_[p_] == '$';
        if (hex) ++p_;
        while (p_ < s_.size() && (hex ? HexDigit(s_[p_]) >= 0 : IsDigit(s_[p_]))) {
          v = v * (hex ? 16 : 10) + static_cast<uint64_t>(hex ? HexDigit(s_[p_]) : s_[p_] - '0');
          // Tested after each digit, which also keeps v far from overflow however many digits
          // follow.
          if (v > 0x10FFFF) FailAt(line_, col, "a character code above 1114111 (U+10FFFF)");
          ++p_;
          ++digits;
        }
        if (!digits) FailAt(line_, col, "expected a character code after '#'");
        // Up to three digits (two in hex) name a byte of the code page; a
        // longer code, or one above 255, is a Unicode code point.
        if (v <= 255 && digits < (hex ? 3u : 4u)) {
          char b = static_cast<char>(v);
          AddBytes(runs, &b, 1);
        } else {
          AddCodePoint(runs, static_cast<uint32_t>(v));
        }
      }
    }
  }

  // ---- output
  void Mark(const Token& t) {
    if (marks_) marks_->push_back({static_cast<int64_t>(out_.size()), t.Line, t.Column});
  }
  void Byte(uint8_t b) { out_ += static_cast<char>(b); }
  void Bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  // The length goes into a single byte, hence the limit of 255. An empty string is just a zero
  // byte, which is also what ends a set or a property list.
  void ShortStr(const std::string& s, const char* what) {
    if (s.size() > 255) FailAt(tok_.Line, tok_.Column, Format("%s longer than 255 bytes", what));
    Byte(static_cast<uint8_t>(s.size()));
    out_ += s;
  }
  // Takes the narrowest type that holds the value: 127 is written as vaInt8, 128 as vaInt16 and
  // 40000 as vaInt32. The value's bytes are copied in the machine's own order.
  void Integer(int64_t v) {
    if (v >= -128 && v <= 127) {
      Byte(static_cast<uint8_t>(TValueType::vaInt8));
      int8_t x = static_cast<int8_t>(v);
      Bytes(&x, 1);
    } else if (v >= -32768 && v <= 32767) {
      Byte(static_cast<uint8_t>(TValueType::vaInt16));
      int16_t x = static_cast<int16_t>(v);
      Bytes(&x, 2);
    } else if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
      Byte(static_cast<uint8_t>(TValueType::vaInt32));
      int32_t x = static_cast<int32_t>(v);
      Bytes(&x, 4);
    } else {
      Byte(static_cast<uint8_t>(TValueType::vaInt64));
      Bytes(&v, 8);
    }
  }

  void Float() {
    std::string_view text(tok_.Text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    // Doesn't return, since FailAt() throws; v is therefore not used after a failed ParseFloat().
    auto bad = [&](const char* kind) {
      FailAt(tok_.Line, tok_.Column, Format("the number %s is not a valid %s value", tok_.Text.c_str(), kind));
    };
    switch (tok_.Suffix) {
      case 's': {
        float v;
        if (!ParseFloat(text, v)) bad("Single");
        Byte(static_cast<uint8_t>(TValueType::vaSingle));
        Bytes(&v, 4);
        break;
      }
      case 'd': {
        double v;
        if (!ParseFloat(text, v)) bad("Date");
        Byte(static_cast<uint8_t>(TValueType::vaDate));
        Bytes(&v, 8);
        break;
      }
      case 'c': {
        int64_t scaled = 0;
        // The exact route comes first because going through floating point could round a large
        // amount. It declines exponents and more than four decimals. Those are scaled and rounded
        // here: 1.23456 becomes 12345.6 and is stored as 12346.
        if (!ExactCurrency(text, scaled)) {
          long double v;
          if (!ParseFloat(text, v)) bad("Currency");
          long double s = std::nearbyint(v * 10000.0L);
          // Written as a negated range test so that a NaN, for which both comparisons are false,
          // is refused as well.
          if (!(s >= -9223372036854775807.0L && s <= 9223372036854775807.0L)) bad("Currency");
          scaled = static_cast<int64_t>(s);
        }
        Byte(static_cast<uint8_t>(TValueType::vaCurrency));
        Bytes(&scaled, 8);
        break;
      }
      default: {
        long double v = 0;
        if (!ParseFloat(text, v)) bad("Extended");
        Byte(static_cast<uint8_t>(TValueType::vaExtended));
        // Writes the ten value bytes of an 80-bit extended and leaves out the padding of the long
        // double. This relies on long double having that x87 format.
        Bytes(&v, 10);
      }
    }
  }

  // A currency amount of at most four decimals, taken exactly.
  static bool ExactCurrency(std::string_view t, int64_t& scaled) {
    bool neg = false;
    size_t i = 0;
    if (i < t.size() && t[i] == '-') neg = true, ++i;
    unsigned __int128 v = 0;
    size_t intDigits = 0, fracDigits = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i, ++intDigits) {
      v = v * 10 + static_cast<unsigned>(t[i] - '0');
      // Stops long before 128 bits run out: even with four decimal places still to come, the
      // product fits. The precise limit is applied at the end.
      if (v > (static_cast<unsigned __int128>(1) << 64)) return false;
    }
    if (i < t.size() && t[i] == '.')
      for (++i; i < t.size() && IsDigit(t[i]); ++i, ++fracDigits) {
        if (fracDigits >= 4) return false;
        v = v * 10 + static_cast<unsigned>(t[i] - '0');
      }
    if (i != t.size() || !intDigits) return false;
    for (size_t k = fracDigits; k < 4; ++k) v *= 10;
    // The negative side reaches one further, as in two's complement, so -922337203685477.5808 is
    // accepted and the same amount without the minus is not.
    unsigned __int128 limit =
        neg ? (static_cast<unsigned __int128>(1) << 63) : ((static_cast<unsigned __int128>(1) << 63) - 1);
    if (v > limit) return false;
    scaled = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
    return true;
  }

  // Has to read past the string to see whether a + follows, so tok_ is already the next token on
  // return. That is why Value() doesn't call Next() after it, as it does for numbers.
  void StringValue() {
    std::vector<TextRun> runs = std::move(tok_.Runs);
    Next();
    while (tok_.Kind == Tk::Char && tok_.Ch == '+') {
      Next();
      if (tok_.Kind != Tk::String) Fail("a string after '+'");
      for (TextRun& r : tok_.Runs) {
        // Joins runs of the same kind across the + as AddBytes() and AddCodePoint() do within one
        // literal. Just one of the two appends adds something, as the other container is empty.
        if (!runs.empty() && runs.back().Unicode == r.Unicode) {
          runs.back().Bytes += r.Bytes;
          runs.back().CodePoints.insert(runs.back().CodePoints.end(), r.CodePoints.begin(), r.CodePoints.end());
        } else {
          runs.push_back(std::move(r));
        }
      }
      Next();
    }
    // 8-bit text when the code page holds every character, else UTF-16.
    std::string bytes;
    bool held = true;
    for (const TextRun& r : runs) {
      if (!r.Unicode) {
        bytes += r.Bytes;
        continue;
      }
      std::string utf8, enc;
      for (uint32_t cp : r.CodePoints) {
        // A surrogate, such as one from #55357, is not a character by itself and no code page can
        // hold it, so the whole string goes to UTF-16, where it can be kept as a unit.
        if (cp >= 0xD800 && cp <= 0xDFFF) held = false;
        AppendUtf8(utf8, cp);
      }
      if (!held || !Utf8ToCodePage(utf8, codePage_, enc)) {
        held = false;
        break;
      }
      bytes += enc;
    }
    if (held) {
      // The short form has a one-byte length and the long form a four-byte one, so 255 bytes still
      // fit the first and 256 need the second.
      if (bytes.size() <= 255) {
        Byte(static_cast<uint8_t>(TValueType::vaString));
        Byte(static_cast<uint8_t>(bytes.size()));
      } else {
        Byte(static_cast<uint8_t>(TValueType::vaLString));
        Length(bytes.size());
      }
      out_ += bytes;
      return;
    }
    // One character outside the code page turns the entire string into UTF-16, so the byte runs
    // must be converted as well, by way of UTF-8.
    std::string units;
    for (const TextRun& r : runs) {
      if (r.Unicode) {
        for (uint32_t cp : r.CodePoints) AppendUtf16(units, cp);
        continue;
      }
      std::string utf8 = CodePageToUtf8(r.Bytes, codePage_);
      size_t i = 0;
      while (i < utf8.size()) {
        uint32_t cp;
        // What can't be decoded becomes the replacement character, and i moves on by one byte so
        // that the loop makes progress.
        if (!DecodeUtf8(utf8, i, cp)) cp = 0xFFFD, ++i;
        AppendUtf16(units, cp);
      }
    }
    Byte(static_cast<uint8_t>(TValueType::vaWString));
    // The length counts 16-bit units, not bytes or characters; a code point above U+FFFF counts as
    // two.
    Length(units.size() / 2);
    out_ += units;
  }

  // Lengths are stored as signed 32-bit numbers, so the check comes before the narrowing.
  void Length(size_t n) {
    if (n > 0x7FFFFFFF) FailAt(tok_.Line, tok_.Column, "a value too long for a form");
    int32_t len = static_cast<int32_t>(n);
    Bytes(&len, 4);
  }

  // ---- grammar
  bool IsSymbol(const char* word) const { return tok_.Kind == Tk::Symbol && SameWord(tok_.Text, word); }
  bool IsChar(char c) const { return tok_.Kind == Tk::Char && tok_.Ch == c; }
  bool IsObjectKeyword() const { return IsSymbol("object") || IsSymbol("inherited") || IsSymbol("inline"); }
  void Expect(char c) {
    if (!IsChar(c)) Fail(std::string("'") + c + "'");
    Next();
  }
  // Objects, lists and collections are parsed by recursion, so this bounds the call stack for
  // deeply nested text. A collection uses two levels, one for the item and one for the property's
  // value.
  void CheckDepth(int depth) const {
    if (depth > MaxFormNesting) FailAt(tok_.Line, tok_.Column, Format("nesting deeper than %d levels", MaxFormNesting));
  }

  void Object(int depth) {
    CheckDepth(depth);
    Mark(tok_);
    // A plain object has no flag here, and without a child position it gets no prefix byte at all.
    uint8_t flags = IsSymbol("inherited") ? ffInherited : IsSymbol("inline") ? ffInline : 0;
    Next();
    if (tok_.Kind != Tk::Symbol || tok_.Text.find('.') != std::string::npos) Fail("a component name or class name");
    std::string first = tok_.Text, name, className;
    Next();
    // With one word and no colon, the word is the class and the name stays empty. The text puts
    // the name first, but the binary form takes the class first, so both are held back until the
    // header is complete.
    if (IsChar(':')) {
      Next();
      if (tok_.Kind != Tk::Symbol || tok_.Text.find('.') != std::string::npos) Fail("a class name");
      name = first;
      className = tok_.Text;
      Next();
    } else {
      className = first;
    }
    int64_t pos = 0;
    if (IsChar('[')) {
      Next();
      if (tok_.Kind != Tk::Integer) Fail("the child position (an integer)");
      pos = tok_.Int;
      Next();
      Expect(']');
      flags |= ffChildPos;
    }
    // The prefix precedes the class name. Its high four bits are set to tell it from a length
    // byte, and the position follows it as an ordinary integer value when ffChildPos is set.
    if (flags) {
      Byte(static_cast<uint8_t>(0xF0 | flags));
      if (flags & ffChildPos) Integer(pos);
    }
    ShortStr(className, "a class name");
    ShortStr(name, "a component name");
    // Properties must come before child objects: once a child has been read, the second loop
    // accepts just another object or end. At the end of the text both loops fail instead of
    // running on.
    while (!IsSymbol("end") && !IsObjectKeyword()) {
      if (tok_.Kind != Tk::Symbol) Fail("a property name, object or end");
      Property(depth);
    }
    // A zero byte where a property name's length would stand ends the properties; the one after
    // the second loop ends the children in the same way.
    Byte(0);
    while (!IsSymbol("end")) {
      if (!IsObjectKeyword()) Fail("object, inherited, inline or end");
      Object(depth + 1);
    }
    Byte(0);
    Next();
  }

  // Expects the caller to have checked that tok_ is a symbol. A dotted name such as Font.Name is
  // written whole, as one string.
  void Property(int depth) {
    Mark(tok_);
    ShortStr(tok_.Text, "a property name");
    Next();
    Expect('=');
    Value(depth + 1);
  }

  // Writes a type byte and then the data. It calls itself for list entries and goes through
  // Property() for collection items, so values can nest.
  void Value(int depth) {
    CheckDepth(depth);
    Mark(tok_);
    switch (tok_.Kind) {
      case Tk::Integer:
        Integer(tok_.Int);
        Next();
        return;
      case Tk::Float:
        Float();
        Next();
        return;
      case Tk::String:
        StringValue();
        return;
      case Tk::Symbol:
        if (SameWord(tok_.Text, "true"))
          Byte(static_cast<uint8_t>(TValueType::vaTrue));
        else if (SameWord(tok_.Text, "false"))
          Byte(static_cast<uint8_t>(TValueType::vaFalse));
        else if (SameWord(tok_.Text, "nil"))
          Byte(static_cast<uint8_t>(TValueType::vaNil));
        else {
          Byte(static_cast<uint8_t>(TValueType::vaIdent));
          ShortStr(tok_.Text, "an identifier");
        }
        Next();
        return;
      case Tk::Char:
        break;
      case Tk::End:
        Fail("a value");
    }
    switch (tok_.Ch) {
      case '[':
        Next();
        Byte(static_cast<uint8_t>(TValueType::vaSet));
        // An empty set is the type byte and the closing zero. After a comma another identifier is
        // required, so [a,] is refused.
        if (!IsChar(']'))
          for (;;) {
            if (tok_.Kind != Tk::Symbol) Fail("a set element (an identifier)");
            ShortStr(tok_.Text, "a set element");
            Next();
            if (IsChar(']')) break;
            Expect(',');
          }
        Byte(0);
        Next();
        return;
      case '(':
        Next();
        Byte(static_cast<uint8_t>(TValueType::vaList));
        while (!IsChar(')')) {
          // Without the test for end, a list with its ) missing would take that word as an
          // identifier and run on into the rest of the form.
          if (tok_.Kind == Tk::End || IsSymbol("end")) Fail("a list value or ')'");
          Value(depth + 1);
        }
        Byte(0);
        Next();
        return;
      case '{':
        // Reads the characters directly, because the scanner would split or reject hex data such
        // as 0A1F. It leaves p_ after the brace, and the Next() here replaces the { still held in
        // tok_.
        Binary();
        Next();
        return;
      case '<':
        Next();
        Byte(static_cast<uint8_t>(TValueType::vaCollection));
        while (!IsChar('>')) {
          if (!IsSymbol("item")) Fail("item or '>'");
          Next();
          // The index is optional and comes before the item's vaList byte. An item without
          // properties is then just vaList and a zero, and another zero after the last item ends
          // the collection.
          if (IsChar('[')) {
            Next();
            if (tok_.Kind != Tk::Integer) Fail("the item's index (an integer)");
            Integer(tok_.Int);
            Next();
            Expect(']');
          }
          Byte(static_cast<uint8_t>(TValueType::vaList));
          while (!IsSymbol("end")) {
            if (tok_.Kind != Tk::Symbol) Fail("a property name or end");
            Property(depth + 1);
          }
          Byte(0);
          Next();
        }
        Byte(0);
        Next();
        return;
      default:
        Fail("a value");
    }
  }

  // The hex digits of a binary value, up to the closing brace; the scanner
  // stands right after the opening one.
  void Binary() {
    int line = tok_.Line, col = tok_.Column;
    Byte(static_cast<uint8_t>(TValueType::vaBinary));
    // The length isn't known yet, so a zero holds its place and is overwritten at the end. An
    // offset is kept and not a pointer, since out_ may move as it grows.
    size_t lenAt = out_.size();
    Length(0);
    // The data is at most half as long as the text up to the closing brace.
    size_t close = s_.find('}', p_);
    if (close == std::string_view::npos) {
      // Report the first thing that is not a hex digit, else the missing brace.
      for (; p_ < s_.size(); ++p_) {
        char c = s_[p_];
        if (c == '\n') {
          ++line_;
          lineStart_ = p_ + 1;
        } else if (HexDigit(c) < 0 && (static_cast<unsigned char>(c) > ' ' || c == '\0')) {
          FailAt(line_, Col(), Format("expected a hex digit or '}', found '%c'", c));
        }
      }
      FailAt(line, col, "a binary value that is not closed (a '}' is missing)");
    }
    // Pairs of digits are the common case; blanks and line ends may come
    // between any two digits.
    static const auto table = [] {
      std::array<int8_t, 256> t{};
      for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<int8_t>(HexDigit(static_cast<char>(c)));
      return t;
    }();
    auto digit = [](char c) { return table[static_cast<unsigned char>(c)]; };
    size_t start = out_.size();
    // Makes room for the largest possible result up front, so that o can write without checks. The
    // pointer stays valid because nothing else changes out_ until it is cut back to the bytes
    // really written.
    out_.resize(start + (close - p_) / 2 + 1);
    char* o = out_.data() + start;
    const char* text = s_.data();
    size_t i = p_;
    // Holds the first digit of a pair while its partner is still to come, or -1. In "4 1" the 4
    // waits here over the blank, and the 1 completes the byte 0x41.
    int pending = -1;
    while (i < close) {
      if (pending < 0) {
        for (; i + 1 < close; i += 2) {
          int hi = digit(text[i]), lo = digit(text[i + 1]);
          // HexDigit() is negative for other characters and the sign bit survives the OR, so one
          // test covers both. The loop stops without moving i, and the code below takes that pair
          // one character at a time.
          if ((hi | lo) < 0) break;
          *o++ = static_cast<char>(hi << 4 | lo);
        }
        if (i >= close) break;
      }
      char c = text[i];
      int d = digit(c);
      if (d >= 0) {
        if (pending < 0) {
          pending = d;
        } else {
          *o++ = static_cast<char>(pending << 4 | d);
          pending = -1;
        }
      } else if (c == '\n') {
        ++line_;
        lineStart_ = i + 1;
      } else if (c == '\r') {
        if (i + 1 < s_.size() && text[i + 1] == '\n') ++i;
        ++line_;
        lineStart_ = i + 1;
      } else if (c == '\0' || static_cast<unsigned char>(c) > ' ') {
        p_ = i;
        out_.resize(static_cast<size_t>(o - out_.data()));
        FailAt(line_, Col(), Format("expected a hex digit or '}', found '%c'", c));
      }
      ++i;
    }
    // Puts the scanner back in step before errors are reported, since Col() is worked out from p_.
    p_ = i;
    out_.resize(static_cast<size_t>(o - out_.data()));
    if (pending >= 0) FailAt(line_, Col(), "an odd number of hex digits in a binary value");
    ++p_;  // the closing brace
    // Takes off the four bytes of the length itself, which lie between lenAt and the data.
    size_t n = out_.size() - lenAt - 4;
    if (n > 0x7FFFFFFF) FailAt(line, col, "a binary value too long for a form");
    int32_t len = static_cast<int32_t>(n);
    std::memcpy(out_.data() + lenAt, &len, 4);
  }

  // A view, not a copy: the caller's text has to outlive the parser.
  std::string_view s_;
  // p_ is the first character not yet scanned, which lies after the token in tok_. lineStart_ is
  // the offset where the current line begins and must be updated together with line_.
  size_t p_ = 0, lineStart_ = 0;
  int line_ = 1;
  // Whether the file is UTF-8: 1 yes, 0 no, -1 not looked at yet (only a
  // quoted character above 127 needs to know).
  int utf8_ = -1;
  int codePage_;
  std::vector<TTextMark>* marks_;
  Token tok_;
  std::string out_;
};

}  // namespace

// Throws EReadError with a line and column when the text is malformed, so no partial form is
// returned. Marks are added to the end of the list without clearing it, and those made before an
// error stay there; pass null if they aren't wanted.
std::string ObjectTextToBinary(std::string_view text, int codePage, std::vector<TTextMark>* marks) {
  return TTextParser(text, codePage, marks).Parse();
}

}  // namespace vcl
