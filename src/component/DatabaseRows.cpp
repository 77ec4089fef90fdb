/*
 * Finds the tables of a database that hold rows by asking the engine for each table's RecordCount
 * property, reading no records itself.
 */
#include "component/DatabaseRows.h"

#include "component/Schemora.h"

std::vector<TTableRows> TablesWithRows(const std::string& database) {
  OpenEngine();
  dao::Ref<dao::Database> db = DBEngine->Workspaces(0)->OpenDatabase(database, false, true);
  std::vector<TTableRows> out;
  try {
    dao::Ref<dao::TableDefs> tableDefs = db->GetTableDefs();
    const int count = tableDefs->Count();
    for (int i = 0; i < count; ++i) {
      dao::Ref<dao::TableDef> table = tableDefs->Item(i);
      if (table->Attributes() & dao::dbSystemObject) continue;
      const int64_t rows = table->GetProperties()->Item("RecordCount")->Value().ToInt64();
      if (rows > 0) out.push_back({table->Name(), rows});
    }
  } catch (...) {
    // A second error from Close is swallowed here, so the rethrow below still passes on the first.
    try {
      db->Close();
    } catch (...) {
    }
    throw;
  }
  db->Close();
  return out;
}
