// The "Metadata" value: the schema description as a flat sequence of typed
// values (counts before every group, no header, no markers), written and
// read through the filer in the form's code page.
#include "component/Schemora.h"
#include "varhandle/VariantStream.h"

namespace {

// The fewest bytes one group of each kind takes in a stream: a String is at
// least 2 bytes, an Integer 2, a Boolean 1, a Variant 3 (a tag and a Boolean).
// A count that the bytes left cannot hold is refused before anything is made.
constexpr int64_t kMinTable = 2 + 2 + 2 + 2;
constexpr int64_t kMinField = 2 + 2 + 2 + 2 + 1 + 2 + 2 + 2 + 2;
constexpr int64_t kMinProp = 2 + 2 + 3;
constexpr int64_t kMinIndex = 2 + 1 + 1 + 1 + 2;
constexpr int64_t kMinIndexField = 2;
constexpr int64_t kMinRelation = 2 + 2 + 2 + 2 + 2;
constexpr int64_t kMinRelationField = 2 + 2;
constexpr int64_t kMinQuery = 2 + 2 + 2;
constexpr int64_t kMinNative = 2 + 2 + 2 + 2;

// Opens the group of native objects after the query group. Readers that
// know nothing of it stop before it, so a form that holds it still loads
// there; a description without native objects writes none of it.
const char* const kNativeMarker = "Native";

}  // namespace

void TSchemora::SaveToStream(vcl::TStream& stream) {
  vcl::TWriter w(stream, 4096, CodePage);
  const TDatabaseDesc& d = *DatabaseDesc;
  w.WriteInteger(d.Tables.GetCount());
  for (const TTableDesc* t : d.Tables.Items) {
    w.WriteString(t->Name);
    w.WriteString(t->Description);
    w.WriteInteger(t->Fields.GetCount());
    for (const TFieldDesc* f : t->Fields.Items) {
      w.WriteString(f->Name);
      w.WriteInteger(f->FieldType);
      w.WriteInteger(f->Size);
      w.WriteInteger(f->Attributes);
      w.WriteBoolean(f->Required);
      w.WriteString(f->DefaultValue);
      w.WriteString(f->ValidationRule);
      w.WriteString(f->ValidationText);
      // A count that disagrees with the records would make a stream that
      // cannot be read back.
      if (f->PropCount < 0 || static_cast<size_t>(f->PropCount) != f->Props.size())
        throw vcl::Exception(vcl::Format("Field \"%s\" of table \"%s\" has PropCount %d but %zu property records",
                                         f->Name.c_str(), t->Name.c_str(), f->PropCount, f->Props.size()));
      w.WriteInteger(f->PropCount);
      for (int32_t k = 0; k < f->PropCount; ++k) {
        const TVariantRecord& p = f->Props[static_cast<size_t>(k)];
        w.WriteString(p.Name);
        w.WriteInteger(static_cast<int32_t>(p.PropType));
        VariantToStream(w, p.Value);
      }
    }
    w.WriteInteger(t->Indexes.GetCount());
    for (const TIndexDesc* x : t->Indexes.Items) {
      w.WriteString(x->Name);
      w.WriteBoolean(x->Primary);
      w.WriteBoolean(x->Required);
      w.WriteBoolean(x->Unique);
      w.WriteInteger(x->Fields.GetCount());
      for (const TIndexField* f : x->Fields.Items) w.WriteString(f->Name);
    }
  }
  w.WriteInteger(d.Relations.GetCount());
  for (const TRelationDesc* r : d.Relations.Items) {
    w.WriteString(r->Name);
    w.WriteString(r->Table);
    w.WriteString(r->ForeignTable);
    w.WriteInteger(r->Attributes);
    w.WriteInteger(r->Fields.GetCount());
    for (const TRelationField* f : r->Fields.Items) {
      w.WriteString(f->Name);
      w.WriteString(f->ForeignName);
    }
  }
  w.WriteInteger(d.Queries.GetCount());
  for (const TQueryDesc* q : d.Queries.Items) {
    w.WriteString(q->Name);
    w.WriteString(q->SQL);
    w.WriteString(q->Description);
  }
  if (!d.Native.empty() || !d.NativeEngine.empty()) {
    w.WriteString(kNativeMarker);
    w.WriteString(d.NativeEngine);
    w.WriteInteger(static_cast<int32_t>(d.Native.size()));
    for (const TNativeObject& o : d.Native) {
      w.WriteString(o.Type);
      w.WriteString(o.Name);
      w.WriteString(o.Table);
      w.WriteString(o.SQL);
    }
  }
  // Flushed here so that a failing stream is reported; the writer's
  // destructor flushes (silently) on the error paths.
  w.FlushBuffer();
}

void TSchemora::LoadFromStream(vcl::TStream& stream) {
  vcl::TReader r(stream, 4096, CodePage);
  TDatabaseDesc& d = *DatabaseDesc;

  d.Tables.Clear();
  int32_t tableCount = r.ReadInteger();
  r.CheckCount(tableCount, kMinTable, "a table count");
  // The counts are checked against the bytes left, so reserving is safe.
  d.Tables.Items.reserve(static_cast<size_t>(tableCount));
  for (int32_t ti = 0; ti < tableCount; ++ti) {
    std::string name = r.ReadString();
    std::string description = r.ReadString();
    auto* table = new TTableDesc(&d.Tables, std::move(name), std::move(description));

    int32_t fieldCount = r.ReadInteger();
    r.CheckCount(fieldCount, kMinField, "a field count");
    table->Fields.Items.reserve(static_cast<size_t>(fieldCount));
    for (int32_t fi = 0; fi < fieldCount; ++fi) {
      std::string fieldName = r.ReadString();
      int32_t fieldType = r.ReadInteger();
      int32_t size = r.ReadInteger();
      int32_t attributes = r.ReadInteger();
      bool required = r.ReadBoolean();
      std::string defaultValue = r.ReadString();
      std::string validationRule = r.ReadString();
      std::string validationText = r.ReadString();
      int32_t propCount = r.ReadInteger();
      r.CheckCount(propCount, kMinProp, "a property count");
      auto* field =
          new TFieldDesc(&table->Fields, std::move(fieldName), fieldType, size, attributes, required,
                         std::move(defaultValue), std::move(validationRule), std::move(validationText), propCount);
      for (TVariantRecord& p : field->Props) {
        p.Name = r.ReadString();
        p.PropType = static_cast<uint16_t>(r.ReadInteger());
        VariantFromStream(r, p.Value);
      }
    }

    int32_t indexCount = r.ReadInteger();
    r.CheckCount(indexCount, kMinIndex, "an index count");
    table->Indexes.Items.reserve(static_cast<size_t>(indexCount));
    for (int32_t xi = 0; xi < indexCount; ++xi) {
      std::string indexName = r.ReadString();
      bool primary = r.ReadBoolean();
      bool required = r.ReadBoolean();
      bool unique = r.ReadBoolean();
      auto* index = new TIndexDesc(&table->Indexes, std::move(indexName), primary, required, unique);
      int32_t n = r.ReadInteger();
      r.CheckCount(n, kMinIndexField, "an index field count");
      for (int32_t k = 0; k < n; ++k) new TIndexField(&index->Fields, r.ReadString());
    }
  }

  d.Relations.Clear();
  int32_t relationCount = r.ReadInteger();
  r.CheckCount(relationCount, kMinRelation, "a relation count");
  d.Relations.Items.reserve(static_cast<size_t>(relationCount));
  for (int32_t ri = 0; ri < relationCount; ++ri) {
    std::string name = r.ReadString();
    std::string table = r.ReadString();
    std::string foreignTable = r.ReadString();
    int32_t attributes = r.ReadInteger();
    auto* relation =
        new TRelationDesc(&d.Relations, std::move(name), std::move(table), std::move(foreignTable), attributes);
    int32_t n = r.ReadInteger();
    r.CheckCount(n, kMinRelationField, "a relation field count");
    for (int32_t k = 0; k < n; ++k) {
      std::string fieldName = r.ReadString();
      std::string foreignName = r.ReadString();
      new TRelationField(&relation->Fields, std::move(fieldName), std::move(foreignName));
    }
  }

  d.Queries.Clear();
  int32_t queryCount = r.ReadInteger();
  r.CheckCount(queryCount, kMinQuery, "a query count");
  d.Queries.Items.reserve(static_cast<size_t>(queryCount));
  for (int32_t qi = 0; qi < queryCount; ++qi) {
    std::string name = r.ReadString();
    std::string sql = r.ReadString();
    std::string description = r.ReadString();
    new TQueryDesc(&d.Queries, std::move(name), std::move(sql), std::move(description));
  }

  d.NativeEngine.clear();
  d.Native.clear();
  // Bytes after the query group that do not open the native group are not
  // read, as before the group existed.
  if (r.Remaining() <= 0 || r.NextValue() != vcl::TValueType::vaString) return;
  try {
    if (r.ReadString() != kNativeMarker) return;
  } catch (const vcl::EReadError&) {
    return;
  }
  d.NativeEngine = r.ReadString();
  int32_t nativeCount = r.ReadInteger();
  r.CheckCount(nativeCount, kMinNative, "a native object count");
  d.Native.reserve(static_cast<size_t>(nativeCount));
  for (int32_t k = 0; k < nativeCount; ++k) {
    TNativeObject o;
    o.Type = r.ReadString();
    o.Name = r.ReadString();
    o.Table = r.ReadString();
    o.SQL = r.ReadString();
    d.Native.push_back(std::move(o));
  }
}
