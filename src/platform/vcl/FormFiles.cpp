// Binary form files and the component tree; form documents (either format)
// and their safe saving. The text format is in FormTextWriter.cpp and
// FormTextParser.cpp.
#include "platform/vcl/FormFiles.h"

#include <cstring>

#include "platform/vcl/Designer.h"
#include "platform/vcl/ViewStream.h"

namespace vcl {

namespace {

// ------------------------------------------------------------ raw values

void ReadRaw(TReader& r, std::string& out, size_t count) {
  // The string is sized first and then filled in place. A count of zero makes no read at all, so
  // empty values work at the very end of the stream.
  out.resize(count);
  if (count) r.Read(out.data(), count);
}

// A 1-byte-length string as stored (names, String and Ident payloads).
std::string ReadShortRaw(TReader& r) {
  uint8_t len = 0;
  r.Read(&len, 1);
  std::string s;
  ReadRaw(r, s, len);
  return s;
}

// Writes the stored bytes as they are, with no code-page conversion, unlike TWriter::WriteStr. A
// length of 255 still fits the one length byte, while 256 is refused before anything is written.
void WriteShortRaw(TWriter& w, const std::string& s, const char* what) {
  if (s.size() > 255)
    throw EFilerError(Format("%s of %zu bytes is longer than the 255 bytes a form can hold", what, s.size()));
  uint8_t len = static_cast<uint8_t>(s.size());
  w.Write(&len, 1);
  w.Write(s.data(), s.size());
}

// The 4-byte length of a long kind, checked against what is left.
size_t ReadLongLength(TReader& r, int64_t unitSize, const char* what) {
  // The four bytes go straight into the integer without swapping, so the host's byte order must be
  // that of the file.
  int32_t len = 0;
  r.Read(&len, 4);
  // Must run before the caller sizes a buffer. It rejects a negative length and one that the
  // remaining bytes cannot satisfy, so a damaged length ends in EReadError and not in a huge
  // allocation.
  r.CheckCount(len, unitSize, what);
  return static_cast<size_t>(len);
}

void WriteLongLength(TWriter& w, size_t count, const char* what) {
  // The length is stored as a signed 32-bit number, so the limit is checked before the cast, which
  // would otherwise turn a larger count negative.
  if (count > 0x7FFFFFFF) throw EFilerError(Format("%s is too long for a form", what));
  int32_t len = static_cast<int32_t>(count);
  w.Write(&len, 4);
}

// The kinds accepted for a child position and for the optional number in front of a collection
// item.
bool IsIntKind(TValueType t) {
  return t == TValueType::vaInt8 || t == TValueType::vaInt16 || t == TValueType::vaInt32 || t == TValueType::vaInt64;
}

// Declared ahead because values and property lists nest: this function and ReadPropertiesUntilNull
// call each other.
TFormValue ReadValueAt(TReader& r, int depth);

// Reads name and value pairs up to the closing null. The peeked byte is really the length of the
// next name: "Left" starts with 4, which is not a type here, and a zero length is the same byte as
// vaNull. An empty name therefore ends the list.
void ReadPropertiesUntilNull(TReader& r, std::vector<TFormProperty>& props, int depth) {
  while (r.NextValue() != TValueType::vaNull) {
    TFormProperty p;
    p.Name = ReadShortRaw(r);
    p.Value = ReadValueAt(r, depth);
    props.push_back(std::move(p));
  }
  // Consumes the null that was only peeked at, so the caller continues right behind the list.
  r.ReadValue();
}

// Reads one value and keeps its payload as the raw bytes found in the stream, with no number or
// text conversion. WriteFormValue can then reproduce it exactly, including the integer size and
// string kind that were used.
TFormValue ReadValueAt(TReader& r, int depth) {
  int64_t at = r.Position();
  // Recursion depth is driven by the input, so the limit stops a deeply nested form from
  // exhausting the stack. Lists and collections pass depth + 1 for what they contain.
  if (depth > MaxFormNesting) r.Error(Format("values nested at most %d deep", MaxFormNesting), "deeper nesting", at);
  TFormValue v;
  uint8_t t = static_cast<uint8_t>(r.ReadValue());
  v.Type = static_cast<TValueType>(t);
  switch (v.Type) {
    case TValueType::vaList:
      while (r.NextValue() != TValueType::vaNull) v.Items.push_back(ReadValueAt(r, depth + 1));
      r.ReadValue();
      break;
    case TValueType::vaInt8:
      ReadRaw(r, v.Data, 1);
      break;
    case TValueType::vaInt16:
      ReadRaw(r, v.Data, 2);
      break;
    case TValueType::vaInt32:
    case TValueType::vaSingle:
      ReadRaw(r, v.Data, 4);
      break;
    case TValueType::vaInt64:
    case TValueType::vaCurrency:
    case TValueType::vaDate:
      ReadRaw(r, v.Data, 8);
      break;
    case TValueType::vaExtended:
      ReadRaw(r, v.Data, 10);
      break;
    case TValueType::vaString:
    case TValueType::vaIdent:
      v.Data = ReadShortRaw(r);
      break;
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      break;
    case TValueType::vaBinary:
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
      ReadRaw(r, v.Data, ReadLongLength(r, 1, "a length"));
      break;
    case TValueType::vaWString:
      // The stored length counts UTF-16 units but Data counts bytes: a length of 3 reads 6 bytes.
      // The check inside uses 2 bytes per unit, so the product stays within what the stream has
      // left.
      ReadRaw(r, v.Data, ReadLongLength(r, 2, "a length in UTF-16 units") * 2);
      break;
    case TValueType::vaSet:
      // Set elements are bare short strings without type bytes, so the Ident type is filled in
      // here. An empty string ends the set; if it is missing, the read fails at the end of the
      // stream and ends the loop.
      for (;;) {
        TFormValue id;
        id.Type = TValueType::vaIdent;
        id.Data = ReadShortRaw(r);
        if (id.Data.empty()) break;
        v.Items.push_back(std::move(id));
      }
      break;
    case TValueType::vaCollection:
      // Each item is an optional integer, a vaList byte, then properties up to a null. The integer
      // goes into Items and the properties into Props, which is where WriteFormValue looks for
      // them. A further null closes the collection.
      while (r.NextValue() != TValueType::vaNull) {
        TFormValue item;
        item.Type = TValueType::vaList;
        if (IsIntKind(r.NextValue())) item.Items.push_back(ReadValueAt(r, depth + 1));
        r.CheckValue(TValueType::vaList);
        ReadPropertiesUntilNull(r, item.Props, depth + 1);
        v.Items.push_back(std::move(item));
      }
      r.ReadValue();
      break;
    default:
      // Reached for unknown type bytes, for kind 21 and for a null where a value must stand. The
      // payload size is not known here, so reading cannot go on behind it.
      r.Error("a value", ValueTypeName(t), at);
  }
  return v;
}

// ------------------------------------------------------------ filers

// Collects the properties a component defines, for reading.
class TDefinitionList : public TFiler {
 public:
  // Binary tells which of the two callbacks applies; the other one is null. The callback that
  // applies may also be empty if the component gave none, and ReadProperties allows for that.
  struct Definition {
    std::string Name;
    std::function<void(TReader&)> Read;
    std::function<void(TStream&)> ReadBinary;
    bool Binary = false;
  };
  // The write callback and the hasData flag are ignored, since this filer only gathers what can be
  // read. No callback runs here; ReadProperties calls them when the name turns up in the stream.
  void DefineProperty(const std::string& name, std::function<void(TReader&)> readData, std::function<void(TWriter&)>,
                      bool) override {
    Definitions.push_back({name, std::move(readData), nullptr, false});
  }
  void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> readData,
                            std::function<void(TStream&)>, bool) override {
    Definitions.push_back({name, nullptr, std::move(readData), true});
  }
  std::vector<Definition> Definitions;
};

// Writes the properties a component defines, and after each one the unknown
// properties that followed it when the component was read.
class TDefinitionWriter : public TFiler {
 public:
  // Keeps a reference to the writer, which must outlive this object. The after callback is called
  // with the name of each defined property.
  TDefinitionWriter(TWriter& w, std::function<void(const std::string&)> after) : w_(w), after_(std::move(after)) {}
  void DefineProperty(const std::string& name, std::function<void(TReader&)>, std::function<void(TWriter&)> writeData,
                      bool hasData) override {
    if (hasData && writeData) {
      WriteShortRaw(w_, name, "A property name");
      writeData(w_);
    }
    // Called even when the property itself was not written, so that unknown properties recorded
    // behind it still come out at this place.
    after_(name);
  }
  void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)>,
                            std::function<void(TStream&)> writeData, bool hasData) override {
    if (hasData && writeData) {
      // The length stands before the data in the stream, so the callback fills a memory stream
      // first and its size is known when WriteBinary runs.
      TMemoryStream data;
      writeData(data);
      WriteShortRaw(w_, name, "A property name");
      w_.WriteBinary(data.Data());
    }
    after_(name);
  }

 private:
  TWriter& w_;
  std::function<void(const std::string&)> after_;
};

// ------------------------------------------------------------ components

std::string Describe(const TComponent& c) {
  return c.Name().empty() ? "a component of class " + c.ClassName() : c.Name();
}

// Rewords "byte offset N" in a message about a property's own data, so that
// it is not taken for an offset in the form.
std::string InnerOffsets(std::string msg) {
  // For example, "at byte offset 12" becomes "at byte 12 of the data". This also hides the number
  // from RewordTextOffset, which searches for the same key and would map it to a wrong line.
  const std::string key = "byte offset ";
  size_t at = 0;
  while ((at = msg.find(key, at)) != std::string::npos) {
    size_t end = at + key.size();
    size_t digits = end;
    while (digits < msg.size() && msg[digits] >= '0' && msg[digits] <= '9') ++digits;
    if (digits == end) {
      // No number follows, so the search moves past the key; staying here would find the same spot
      // again without end.
      at = end;
      continue;
    }
    std::string repl = "byte " + msg.substr(end, digits - end) + " of the data";
    msg.replace(at, digits - at, repl);
    at += repl.size();
  }
  return msg;
}

// A CreateComponent callback replaces the class registry completely: if it returns null, the
// registry is not asked. In both cases a class that cannot be made becomes a TUnknownComponent, so
// the form still loads and the class name is kept.
std::unique_ptr<TComponent> MakeComponent(const std::string& className, TComponent* owner,
                                          const TFormReadOptions& options) {
  std::unique_ptr<TComponent> c;
  if (options.CreateComponent) {
    c = options.CreateComponent(className, owner);
  } else if (const TComponentClass* cls = FindComponentClass(className); cls && cls->Create) {
    c = cls->Create(owner);
  }
  if (!c) c = std::make_unique<TUnknownComponent>(owner, className);
  return c;
}

// Offers each property in the stream to the published ones first, then to those from
// DefineProperties, and stores the rest in UnknownProperties. The list ends at the null, which is
// consumed.
void ReadProperties(TReader& r, TComponent& c) {
  std::vector<TPropInfo> published = c.PublishedProperties();
  TDefinitionList defined;
  c.DefineProperties(defined);
  // Name of the last property that was recognised, empty at the start. Unknown properties store it
  // as their anchor, so several in a row share one anchor and keep their order when WriteComponent
  // puts them back.
  std::string lastKnown;
  while (r.NextValue() != TValueType::vaNull) {
    int64_t at = r.Position();
    std::string name = ReadShortRaw(r);
    try {
      bool known = false;
      for (const TPropInfo& p : published)
        if (p.Read && p.Read(c, name, r)) {
          // Takes the name of the published entry, not the one in the stream, because
          // WriteComponent compares anchors with p.Name. A Read that returns false must leave the
          // reader where it was, as the next candidate starts from the same position.
          lastKnown = p.Name;
          known = true;
          break;
        }
      if (!known)
        for (const auto& d : defined.Definitions) {
          if (d.Name != name) continue;
          if (d.Binary) {
            int64_t dataAt = r.Position();
            // The whole block is taken from the reader before the callback sees it. A callback
            // that reads too little or fails midway therefore cannot shift the reader away from
            // the next property.
            std::string bytes = r.ReadBinary();
            TMemoryStream data(std::move(bytes));
            try {
              if (d.ReadBinary) d.ReadBinary(data);
            } catch (const Exception& e) {
              // Offsets in the inner message count from the start of the block, so they are
              // reworded and the block's own position in the form is put in front.
              throw EReadError(Format("(data from byte offset %lld) %s", static_cast<long long>(dataAt),
                                      InnerOffsets(e.Message).c_str()));
            }
          } else if (d.Read) {
            d.Read(r);
          } else {
            // The name is defined but has no read callback. The value must still be consumed, or
            // its bytes would be taken for the next property name.
            r.SkipValue();
          }
          lastKnown = d.Name;
          known = true;
          break;
        }
      // The value is kept whole along with its anchor, so saving the form does not lose a property
      // the class does not know.
      if (!known) c.UnknownProperties.push_back({lastKnown, {name, ReadValueAt(r, 1)}});
    } catch (const Exception& e) {
      // The property's offset is added only when the message has none yet, so the more exact
      // position from the reader is kept.
      std::string msg = e.Message;
      if (msg.rfind("(data from", 0) != 0 && msg.find("byte offset") == std::string::npos)
        msg += Format(" (property at byte offset %lld)", static_cast<long long>(at));
      throw EReadError("property " + name + " of " + Describe(c) + ": " + msg);
    }
  }
  r.ReadValue();
}

// Reads an optional prefix, class name, component name, properties up to a null, then children up
// to a second null. Children are read by recursion with this component as owner and are handed
// over to it through InsertComponent.
std::unique_ptr<TComponent> ReadComponent(TReader& r, TComponent* owner, const TFormReadOptions& options, int depth) {
  int64_t at = r.Position();
  if (depth > MaxFormNesting)
    r.Error(Format("components nested at most %d deep", MaxFormNesting), "deeper nesting", at);
  uint8_t flags = 0;
  bool hasPrefix = false;
  TFormValue childPos;
  uint8_t first = static_cast<uint8_t>(r.NextValue());
  // A first byte with all four high bits set is a prefix, with the flags in the low four: 0xF4
  // gives flags 4. Otherwise the byte is left unread, as it is the length of the class name.
  if ((first & 0xF0) == 0xF0) {
    r.ReadValue();
    // Remembered apart from the flags because a prefix of 0xF0 carries none; without this, saving
    // would drop that byte.
    hasPrefix = true;
    flags = first & 0x0F;
    if (flags & ffChildPos) {
      int64_t posAt = r.Position();
      if (!IsIntKind(r.NextValue()))
        r.Error("an Integer child position", ValueTypeName(static_cast<uint8_t>(r.NextValue())), posAt);
      // Kept as a form value rather than a plain integer, so it is written back with the same
      // integer kind.
      childPos = ReadValueAt(r, 1);
    }
  }
  std::string className = ReadShortRaw(r);
  // A zero length byte also marks the end of a list of children, so a component without a class
  // name could not be told from that end.
  if (className.empty()) r.Error("a class name", "an empty one", at);
  std::string name = ReadShortRaw(r);
  std::unique_ptr<TComponent> c = MakeComponent(className, owner, options);
  c->SetName(name);
  c->FilerFlags = flags;
  c->HasFilerPrefix = hasPrefix;
  c->ChildPos = std::move(childPos);
  // Runs when name and flags are set but before properties and children are read, so the callback
  // sees a component that is still mostly at its defaults.
  if (options.OnCreate) options.OnCreate(*c);
  ReadProperties(r, *c);
  while (r.NextValue() != TValueType::vaNull) c->InsertComponent(ReadComponent(r, c.get(), options, depth + 1));
  r.ReadValue();
  return c;
}

// Mirrors ReadComponent and must keep the same order of parts. Unknown properties are woven in
// behind their anchors.
void WriteComponent(TWriter& w, TComponent& c) {
  if (c.HasFilerPrefix || c.FilerFlags) {
    uint8_t prefix = static_cast<uint8_t>(0xF0 | (c.FilerFlags & 0x0F));
    w.Write(&prefix, 1);
    if (c.FilerFlags & ffChildPos) {
      if (!IsIntKind(c.ChildPos.Type)) throw EFilerError("The child position of " + Describe(c) + " is not an integer");
      WriteFormValue(w, c.ChildPos);
    }
  }
  WriteShortRaw(w, c.ClassName(), "A class name");
  WriteShortRaw(w, c.Name(), "A component name");

  // One flag per unknown property. It prevents a second writing when an anchor name comes up more
  // than once, and shows at the end what has not been placed.
  std::vector<bool> done(c.UnknownProperties.size(), false);
  auto writeUnknownAfter = [&](const std::string& after) {
    for (size_t i = 0; i < c.UnknownProperties.size(); ++i)
      if (!done[i] && c.UnknownProperties[i].After == after) {
        const TFormProperty& p = c.UnknownProperties[i].Property;
        WriteShortRaw(w, p.Name, "A property name");
        WriteFormValue(w, p.Value);
        done[i] = true;
      }
  };
  // An empty anchor means the property stood before any recognised one, so these go first.
  writeUnknownAfter("");
  for (const TPropInfo& p : c.PublishedProperties()) {
    // A property without IsStored is written whenever it has a Write callback. The call below runs
    // even for a property that is skipped, so its followers are not held back.
    if (p.Write && (!p.IsStored || p.IsStored(c))) p.Write(c, w);
    writeUnknownAfter(p.Name);
  }
  TDefinitionWriter defined(w, writeUnknownAfter);
  c.DefineProperties(defined);
  // Properties that followed one the class no longer has go last.
  for (size_t i = 0; i < c.UnknownProperties.size(); ++i)
    if (!done[i]) writeUnknownAfter(c.UnknownProperties[i].After);
  // Closes the property list. The null after the loop below closes the list of children and is
  // needed even when there are none.
  w.WriteValue(TValueType::vaNull);

  for (int i = 0; i < c.ComponentCount(); ++i) WriteComponent(w, *c.Components(i));
  w.WriteValue(TValueType::vaNull);
}

// Turns the last byte offset in a message into a line and column of the source text. The marks
// must be sorted by offset. The message is returned unchanged when there are no marks or no number
// follows the key.
std::string RewordTextOffset(const std::string& msg, const std::vector<TTextMark>& marks) {
  const std::string key = "byte offset ";
  size_t at = msg.rfind(key);
  if (at == std::string::npos || marks.empty()) return msg;
  size_t end = at + key.size(), digits = end;
  while (digits < msg.size() && msg[digits] >= '0' && msg[digits] <= '9') ++digits;
  if (digits == end) return msg;
  long long offset = std::strtoll(msg.substr(end, digits - end).c_str(), nullptr, 10);
  // The last mark at or before the offset is the value it lies in.
  size_t lo = 0, hi = marks.size();
  // Halves the range until one mark is left. With marks at 4, 20 and 35 and offset 22, lo moves to
  // 1, hi to 2, and the mark at 20 is chosen. An offset before the first mark gets the first mark.
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (marks[mid].Offset <= offset)
      lo = mid;
    else
      hi = mid;
  }
  std::string where = Format("line %d, column %d", marks[lo].Line, marks[lo].Column);
  std::string out = msg;
  // "at byte offset N" reads "at line L, column C".
  out.replace(at, digits - at, where);
  return out;
}

}  // namespace

TFormValue ReadFormValue(TReader& reader) { return ReadValueAt(reader, 1); }

// Writes the type byte first and checks the payload afterwards, so after an exception the output
// holds a partial value and must be dropped. WriteBinaryForm does so, as its stream is local.
void WriteFormValue(TWriter& w, const TFormValue& v) {
  w.WriteValue(v.Type);
  switch (v.Type) {
    case TValueType::vaList:
      for (const TFormValue& item : v.Items) WriteFormValue(w, item);
      w.WriteValue(TValueType::vaNull);
      break;
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
    case TValueType::vaInt64:
    case TValueType::vaExtended:
    case TValueType::vaSingle:
    case TValueType::vaCurrency:
    case TValueType::vaDate: {
      // Indexed by the number of the value type: vaInt16 is 3 and needs 2 bytes, vaExtended is 5
      // and needs 10. A new fixed-size kind needs an entry here as well as a case in ReadValueAt.
      static const size_t sizes[] = {0, 0, 1, 2, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8, 8, 0, 8};
      size_t want = sizes[static_cast<uint8_t>(v.Type)];
      if (v.Data.size() != want)
        throw EFilerError(Format("A %s value needs %zu bytes, not %zu",
                                 ValueTypeName(static_cast<uint8_t>(v.Type)).c_str(), want, v.Data.size()));
      w.Write(v.Data.data(), want);
      break;
    }
    case TValueType::vaString:
    case TValueType::vaIdent:
      WriteShortRaw(w, v.Data, v.Type == TValueType::vaIdent ? "An identifier" : "A String value");
      break;
    case TValueType::vaFalse:
    case TValueType::vaTrue:
    case TValueType::vaNil:
      break;
    case TValueType::vaBinary:
    case TValueType::vaLString:
    case TValueType::vaUTF8String:
      WriteLongLength(w, v.Data.size(), "A value");
      w.Write(v.Data.data(), v.Data.size());
      break;
    case TValueType::vaWString:
      // The length is written in 2-byte units, so an odd byte count would leave one byte that the
      // length does not cover.
      if (v.Data.size() % 2) throw EFilerError("A WString value needs an even number of bytes");
      WriteLongLength(w, v.Data.size() / 2, "A WString value");
      w.Write(v.Data.data(), v.Data.size());
      break;
    case TValueType::vaSet:
      for (const TFormValue& id : v.Items) {
        if (id.Data.empty()) throw EFilerError("An empty identifier cannot be written in a set (it would end the set)");
        WriteShortRaw(w, id.Data, "A set element");
      }
      // Writes the single zero byte of the empty string literal, which is the empty identifier
      // that ends the set.
      w.Write("", 1);
      break;
    case TValueType::vaCollection:
      for (const TFormValue& item : v.Items) {
        // At most the first entry is used, matching the one optional integer that ReadValueAt
        // stores for an item.
        if (!item.Items.empty()) WriteFormValue(w, item.Items.front());
        w.WriteValue(TValueType::vaList);
        for (const TFormProperty& p : item.Props) {
          WriteShortRaw(w, p.Name, "A property name");
          WriteFormValue(w, p.Value);
        }
        w.WriteValue(TValueType::vaNull);
      }
      w.WriteValue(TValueType::vaNull);
      break;
    default:
      throw EFilerError("A value of kind " + ValueTypeName(static_cast<uint8_t>(v.Type)) + " cannot be written");
  }
}

// Decides from the first bytes alone and does not check that the rest is valid. Text may start
// with a UTF-8 byte order mark and white space, and the keyword may be in any case.
std::optional<TFormFormat> DetectFormFormat(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "TPF0") return TFormFormat::Binary;
  size_t i = 0;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) <= ' ' && bytes[i] != '\0') ++i;
  size_t start = i;
  while (i < bytes.size() && ((bytes[i] >= 'a' && bytes[i] <= 'z') || (bytes[i] >= 'A' && bytes[i] <= 'Z'))) ++i;
  std::string word = LowerCase(std::string(bytes.substr(start, i - start)));
  // The keyword must stand alone: "object Form1" is accepted, but "object1" stops at the digit and
  // "objects" is a different word, so both give no format.
  bool ends = i == bytes.size() || static_cast<unsigned char>(bytes[i]) <= ' ';
  if (ends && (word == "object" || word == "inherited" || word == "inline")) return TFormFormat::Text;
  return std::nullopt;
}

std::unique_ptr<TComponent> ReadBinaryForm(std::string_view bytes, const TFormReadOptions& options) {
  TViewStream stream(bytes);
  TReader r(stream, 4096, options.CodePage);
  r.ReadSignature();
  // The root has no owner and counts as nesting level 1. Bytes left over after its closing null
  // are an error, not ignored.
  std::unique_ptr<TComponent> root = ReadComponent(r, nullptr, options, 1);
  if (r.Remaining() > 0)
    r.Error("the end of the form", Format("%lld more bytes", static_cast<long long>(r.Remaining())), r.Position());
  return root;
}

std::string WriteBinaryForm(TComponent& root, int codePage) {
  TMemoryStream stream;
  {
    // The writer lives in its own block so that it is gone before the stream's data is moved out.
    // The explicit flush is needed because the destructor would swallow a write error.
    TWriter w(stream, 4096, codePage);
    w.WriteSignature();
    WriteComponent(w, root);
    w.FlushBuffer();
  }
  return std::move(stream.Data());
}

// Text is first converted to the binary format, so both formats build their components through
// ReadBinaryForm.
TFormDocument LoadFormBytes(std::string_view bytes, const TFormReadOptions& options) {
  TFormDocument doc;
  doc.CodePage = options.CodePage;
  std::optional<TFormFormat> format = DetectFormFormat(bytes);
  if (!format) {
    if (bytes.empty()) throw EReadError("Invalid stream format: expected a form, found an empty file");
    throw EReadError(
        "Invalid stream format: expected a form (\"TPF0\", or a text form starting with object, inherited or "
        "inline), found neither at byte offset 0");
  }
  doc.Format = *format;
  if (*format == TFormFormat::Binary) {
    doc.Root = ReadBinaryForm(bytes, options);
    return doc;
  }
  // Plain "\n" is chosen only when the text has line feeds and no "\r\n" at all. Mixed line ends
  // and a text of a single line give "\r\n".
  doc.Eol = bytes.find("\r\n") != std::string_view::npos || bytes.find('\n') == std::string_view::npos ? "\r\n" : "\n";
  std::vector<TTextMark> marks;
  std::string binary = ObjectTextToBinary(bytes, options.CodePage, &marks);
  // Offsets in these errors refer to the converted binary, which the user has not seen, so the
  // marks translate them. Errors of the text conversion itself are raised before this block and
  // pass unchanged.
  try {
    doc.Root = ReadBinaryForm(binary, options);
  } catch (const EReadError& e) {
    throw EReadError(RewordTextOffset(e.Message, marks));
  }
  return doc;
}

TFormDocument LoadFormFile(const std::string& fileName, const TFormReadOptions& options) {
  // The file's bytes are a temporary that lives until LoadFormBytes returns, which is long enough
  // for the view passed to it.
  return LoadFormBytes(ReadFileBytes(fileName), options);
}

// A given format overrides the one the form was loaded from. Text is made from the binary form, so
// both formats share the checks of WriteComponent; an empty Eol falls back to "\r\n".
std::string SaveFormBytes(const TFormDocument& form, std::optional<TFormFormat> format) {
  if (!form.Root) throw EFilerError("The form has no root component");
  std::string binary = WriteBinaryForm(*form.Root, form.CodePage);
  if (format.value_or(form.Format) == TFormFormat::Binary) return binary;
  return ObjectBinaryToText(binary, form.CodePage, form.Eol.empty() ? std::string("\r\n") : form.Eol);
}

void SaveFormFile(const TFormDocument& form, const std::string& fileName, std::optional<TFormFormat> format) {
  // The bytes are complete before the file function is called, so a form that cannot be written
  // raises its error while the existing file is still untouched.
  WriteFileAtomically(fileName, SaveFormBytes(form, format));
}

}  // namespace vcl
