/*
 * Builds the plain-text listing in one string, and writes it to a file as a whole. Tables,
 * relations and queries follow in the order the description holds them. Nothing is escaped, so
 * line breaks inside a description or SQL text carry over into the report.
 */
#include "editor/Report.h"

#include "Mconst/Mconst.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Exceptions.h"

namespace {

constexpr const char* LineEnd = "\r\n";

// Number of characters (code points) in UTF-8 text: every byte that does not
// continue a multi-byte sequence starts one.
size_t CharCount(const std::string& s) {
  size_t n = 0;
  // Continuation bytes have the top bits 10. For "é", bytes C3 A9, C3 masks to C0 and counts, A9
  // masks to 80 and does not, which gives 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// s left-aligned in width characters; a longer s is kept whole.
void AppendPadded(std::string& out, const std::string& s, size_t width) {
  out += s;
  size_t n = CharCount(s);
  // The test is needed because both are unsigned: for a longer s, width - n would wrap to a huge
  // count.
  if (n < width) out.append(width - n, ' ');
}

void AppendLine(std::string& out, const std::string& line) {
  out += line;
  out += LineEnd;
}

}  // namespace

std::string ReportTypeName(int32_t fieldType) {
  // STypes is indexed by the code itself, so the range test also keeps the lookup within the codes
  // it is used for.
  if (fieldType >= 1 && fieldType <= 15) return STypes[fieldType];
  return std::to_string(fieldType);
}

std::string DescriptionReport(const TDatabaseDesc& desc) {
  const TTableDescList& tables = desc.Tables;
  const TRelationDescList& relations = desc.Relations;
  const TQueryDescList& queries = desc.Queries;
  std::string out;

  AppendLine(out, vcl::Format("Database have %d tables, %d relations and %d queries", tables.GetCount(),
                              relations.GetCount(), queries.GetCount()));
  AppendLine(out, "Tables:");
  for (int t = 0; t < tables.GetCount(); ++t) {
    const TTableDesc& table = *tables.GetTable(t);
    AppendLine(out, "Table - " + table.Name + " (" + table.Description + ")");
    AppendLine(out, "Fields:");
    for (int f = 0; f < table.Fields.GetCount(); ++f) {
      const TFieldDesc& field = *table.Fields.GetField(f);
      AppendPadded(out, field.Name, 64);
      // This blank keeps the columns apart even when the name fills or exceeds its 64 characters.
      out += ' ';
      AppendPadded(out, ReportTypeName(field.FieldType), 20);
      out += vcl::Format(" %5d", field.Size);
      out += LineEnd;
    }
  }
  AppendLine(out, "Relations:");
  for (int r = 0; r < relations.GetCount(); ++r) {
    const TRelationDesc& relation = *relations.GetRelation(r);
    AppendLine(out, "Relation - " + relation.Name + " (" + relation.Table + ", " + relation.ForeignTable + ")");
    AppendLine(out, "Fields:");
    for (int f = 0; f < relation.Fields.GetCount(); ++f) {
      const TRelationField& pair = *relation.Fields.GetField(f);
      AppendPadded(out, pair.Name, 64);
      out += " -> ";
      AppendPadded(out, pair.ForeignName, 64);
      out += LineEnd;
    }
  }
  AppendLine(out, "Queries:");
  for (int q = 0; q < queries.GetCount(); ++q) {
    const TQueryDesc& query = *queries.GetQuery(q);
    out += "Query - ";
    AppendPadded(out, query.Name, 64);
    out += ", SQL - ";
    AppendPadded(out, query.SQL, 64);
    out += LineEnd;
  }
  return out;
}

void WriteDescriptionReport(const TDatabaseDesc& desc, const std::string& fileName) {
  // The text is complete before any writing begins.
  vcl::WriteFileAtomically(fileName, DescriptionReport(desc));
}
