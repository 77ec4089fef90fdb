// Placeholder: the rebuild is built on the SQLite engine.
#include "component/Schemora.h"

static void NotYet(const char* what) { throw vcl::Exception(std::string(what) + " is not available yet"); }

void TSchemora::RenameTables() { NotYet("RenameTables"); }
void TSchemora::DeleteOldTables() { NotYet("DeleteOldTables"); }
void TSchemora::CopyOldData() { NotYet("CopyOldData"); }
void TSchemora::RebuildDatabase(const std::string&) { NotYet("RebuildDatabase"); }
bool OldTableExists(const std::string&) { return false; }
