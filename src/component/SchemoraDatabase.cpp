// Placeholder: the database operations are built on the SQLite engine.
#include "component/Schemora.h"

static void NotYet(const char* what) { throw vcl::Exception(std::string(what) + " is not available yet"); }

void TSchemora::CompactDatabase(const std::string&) { NotYet("CompactDatabase"); }
void TSchemora::RepairDatabase(const std::string&) { NotYet("RepairDatabase"); }
void TSchemora::ProcessScript() { NotYet("ProcessScript"); }
void TSchemora::CreateTables() { NotYet("CreateTables"); }
void TSchemora::CreateRelations() { NotYet("CreateRelations"); }
void TSchemora::CreateQueries() { NotYet("CreateQueries"); }
void TSchemora::DeleteRelations() { NotYet("DeleteRelations"); }
void TSchemora::DeleteQueries() { NotYet("DeleteQueries"); }
void TSchemora::CreateDatabase(const std::string&, bool) { NotYet("CreateDatabase"); }
