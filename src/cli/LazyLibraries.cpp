// The program's own definitions of the libpq, Graphviz and mdbtools
// functions the library calls, each loading the real library the first
// time a command calls into it. Linked into the program alone (with
// --as-needed, so that none of them is among the program's dependencies):
// a command that does not talk to PostgreSQL, draw an SVG or read an
// Access file never loads libpq (and the TLS, Kerberos and LDAP libraries
// under it), Graphviz or mdbtools (and glib and PCRE under it), which would
// otherwise cost every start more than the rest of the program's loading.
// Applications that link the library get the real libraries as before.
//
// A library that cannot be loaded is an error of the command that needed
// it, naming the library and what the loader said.
#include <dlfcn.h>
#include <glib.h>
#include <graphviz/gvc.h>
#include <libpq-fe.h>
#include <mdbtools.h>

#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/vcl/Exceptions.h"

namespace {

struct Library {
  const char* what;                          // for the message
  std::initializer_list<const char*> names;  // tried in order
};

// By the names of the versions the program was built against (the
// unversioned name may be another version, with other calls).
const Library kPq{"PostgreSQL's client library", {"libpq.so.5"}};
const Library kGvc{"Graphviz's layout library", {"libgvc.so.6"}};
const Library kCgraph{"Graphviz's graph library", {"libcgraph.so.6"}};
const Library kMdb{"mdbtools' Access file library", {"libmdb.so.3"}};
const Library kGlib{"glib", {"libglib-2.0.so.0"}};

void* Open(const Library& lib) {
  std::string errors;
  for (const char* name : lib.names) {
    if (void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return h;
    const char* e = ::dlerror();
    errors += std::string(errors.empty() ? "" : "; ") + (e ? e : name);
  }
  throw vcl::Exception(std::string("Cannot load ") + lib.what + " (" + *lib.names.begin() + "): " + errors);
}

void* Handle(const Library& lib) {
  // One handle per library for the life of the process; a failed load is
  // tried again by the next call.
  static void* pq = nullptr;
  static void* gvc = nullptr;
  static void* cgraph = nullptr;
  static void* mdb = nullptr;
  static void* glib = nullptr;
  void*& h = &lib == &kPq ? pq : &lib == &kGvc ? gvc : &lib == &kCgraph ? cgraph : &lib == &kMdb ? mdb : glib;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (!h) h = Open(lib);
  return h;
}

template <class F>
F Resolve(const Library& lib, const char* name) {
  void* h = Handle(lib);
  void* f = ::dlsym(h, name);
  if (!f) throw vcl::Exception(std::string("Cannot load ") + lib.what + ": it has no function " + name + ".");
  return reinterpret_cast<F>(f);
}

}  // namespace

// Each function finds the real one once and calls it.
#define SCHEMORA_CALL(lib, fn, ...)                            \
  static const auto real = Resolve<decltype(&::fn)>(lib, #fn); \
  return real(__VA_ARGS__)

extern "C" {

// ---- libpq ----------------------------------------------------------------------------

void PQclear(PGresult* res) { SCHEMORA_CALL(kPq, PQclear, res); }
PGconn* PQconnectdb(const char* conninfo) { SCHEMORA_CALL(kPq, PQconnectdb, conninfo); }
char* PQerrorMessage(const PGconn* conn) { SCHEMORA_CALL(kPq, PQerrorMessage, conn); }
PGresult* PQexec(PGconn* conn, const char* query) { SCHEMORA_CALL(kPq, PQexec, conn, query); }
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                       int resultFormat) {
  SCHEMORA_CALL(kPq, PQexecParams, conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                resultFormat);
}
int PQenterPipelineMode(PGconn* conn) { SCHEMORA_CALL(kPq, PQenterPipelineMode, conn); }
int PQexitPipelineMode(PGconn* conn) { SCHEMORA_CALL(kPq, PQexitPipelineMode, conn); }
void PQfinish(PGconn* conn) { SCHEMORA_CALL(kPq, PQfinish, conn); }
char* PQfname(const PGresult* res, int field_num) { SCHEMORA_CALL(kPq, PQfname, res, field_num); }
void PQfreemem(void* ptr) { SCHEMORA_CALL(kPq, PQfreemem, ptr); }
Oid PQftype(const PGresult* res, int field_num) { SCHEMORA_CALL(kPq, PQftype, res, field_num); }
int PQgetCopyData(PGconn* conn, char** buffer, int async) { SCHEMORA_CALL(kPq, PQgetCopyData, conn, buffer, async); }
PGresult* PQgetResult(PGconn* conn) { SCHEMORA_CALL(kPq, PQgetResult, conn); }
int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  SCHEMORA_CALL(kPq, PQgetisnull, res, tup_num, field_num);
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  SCHEMORA_CALL(kPq, PQgetlength, res, tup_num, field_num);
}
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  SCHEMORA_CALL(kPq, PQgetvalue, res, tup_num, field_num);
}
int PQisthreadsafe(void) { SCHEMORA_CALL(kPq, PQisthreadsafe); }
int PQnfields(const PGresult* res) { SCHEMORA_CALL(kPq, PQnfields, res); }
int PQntuples(const PGresult* res) { SCHEMORA_CALL(kPq, PQntuples, res); }
int PQpipelineSync(PGconn* conn) { SCHEMORA_CALL(kPq, PQpipelineSync, conn); }
PGpipelineStatus PQpipelineStatus(const PGconn* conn) { SCHEMORA_CALL(kPq, PQpipelineStatus, conn); }
int PQputCopyData(PGconn* conn, const char* buffer, int nbytes) {
  SCHEMORA_CALL(kPq, PQputCopyData, conn, buffer, nbytes);
}
int PQputCopyEnd(PGconn* conn, const char* errormsg) { SCHEMORA_CALL(kPq, PQputCopyEnd, conn, errormsg); }
char* PQresultErrorField(const PGresult* res, int fieldcode) { SCHEMORA_CALL(kPq, PQresultErrorField, res, fieldcode); }
char* PQresultErrorMessage(const PGresult* res) { SCHEMORA_CALL(kPq, PQresultErrorMessage, res); }
ExecStatusType PQresultStatus(const PGresult* res) { SCHEMORA_CALL(kPq, PQresultStatus, res); }
int PQsendQueryParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                      const char* const* paramValues, const int* paramLengths, const int* paramFormats,
                      int resultFormat) {
  SCHEMORA_CALL(kPq, PQsendQueryParams, conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                resultFormat);
}
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  SCHEMORA_CALL(kPq, PQsetNoticeProcessor, conn, proc, arg);
}
ConnStatusType PQstatus(const PGconn* conn) { SCHEMORA_CALL(kPq, PQstatus, conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) { SCHEMORA_CALL(kPq, PQtransactionStatus, conn); }

// ---- Graphviz -------------------------------------------------------------------------

GVC_t* gvContext(void) { SCHEMORA_CALL(kGvc, gvContext); }
int gvFreeContext(GVC_t* gvc) { SCHEMORA_CALL(kGvc, gvFreeContext, gvc); }
int gvLayout(GVC_t* gvc, graph_t* g, const char* engine) { SCHEMORA_CALL(kGvc, gvLayout, gvc, g, engine); }
int gvFreeLayout(GVC_t* gvc, graph_t* g) { SCHEMORA_CALL(kGvc, gvFreeLayout, gvc, g); }
int gvRenderData(GVC_t* gvc, graph_t* g, const char* format, char** result, unsigned int* length) {
  SCHEMORA_CALL(kGvc, gvRenderData, gvc, g, format, result, length);
}
void gvFreeRenderData(char* data) { SCHEMORA_CALL(kGvc, gvFreeRenderData, data); }
int agclose(Agraph_t* g) { SCHEMORA_CALL(kCgraph, agclose, g); }
char* agget(void* obj, char* name) { SCHEMORA_CALL(kCgraph, agget, obj, name); }
Agraph_t* agmemread(const char* cp) { SCHEMORA_CALL(kCgraph, agmemread, cp); }
agerrlevel_t agseterr(agerrlevel_t level) { SCHEMORA_CALL(kCgraph, agseterr, level); }
agusererrf agseterrf(agusererrf f) { SCHEMORA_CALL(kCgraph, agseterrf, f); }

// ---- mdbtools (the Access reader's child process calls these) -----------------------

ssize_t mdb_read_pg(MdbHandle* mdb, unsigned long pg) { SCHEMORA_CALL(kMdb, mdb_read_pg, mdb, pg); }
long mdb_get_int32(void* buf, int offset) { SCHEMORA_CALL(kMdb, mdb_get_int32, buf, offset); }
MdbHandle* mdb_open(const char* filename, MdbFileFlags flags) { SCHEMORA_CALL(kMdb, mdb_open, filename, flags); }
void mdb_close(MdbHandle* mdb) { SCHEMORA_CALL(kMdb, mdb_close, mdb); }
GPtrArray* mdb_read_catalog(MdbHandle* mdb, int obj_type) { SCHEMORA_CALL(kMdb, mdb_read_catalog, mdb, obj_type); }
void mdb_free_tabledef(MdbTableDef* table) { SCHEMORA_CALL(kMdb, mdb_free_tabledef, table); }
MdbTableDef* mdb_read_table(MdbCatalogEntry* entry) { SCHEMORA_CALL(kMdb, mdb_read_table, entry); }
GPtrArray* mdb_read_columns(MdbTableDef* table) { SCHEMORA_CALL(kMdb, mdb_read_columns, table); }
int mdb_is_user_table(MdbCatalogEntry* entry) { SCHEMORA_CALL(kMdb, mdb_is_user_table, entry); }
int mdb_bind_column(MdbTableDef* table, int col_num, void* bind_ptr, int* len_ptr) {
  SCHEMORA_CALL(kMdb, mdb_bind_column, table, col_num, bind_ptr, len_ptr);
}
int mdb_rewind_table(MdbTableDef* table) { SCHEMORA_CALL(kMdb, mdb_rewind_table, table); }
int mdb_fetch_row(MdbTableDef* table) { SCHEMORA_CALL(kMdb, mdb_fetch_row, table); }
void* mdb_ole_read_full(MdbHandle* mdb, MdbColumn* col, size_t* size) {
  SCHEMORA_CALL(kMdb, mdb_ole_read_full, mdb, col, size);
}
void mdb_set_bind_size(MdbHandle* mdb, size_t bind_size) { SCHEMORA_CALL(kMdb, mdb_set_bind_size, mdb, bind_size); }
int mdb_read_next_dpg(MdbTableDef* table) { SCHEMORA_CALL(kMdb, mdb_read_next_dpg, table); }
char* mdb_numeric_to_string(MdbHandle* mdb, int start, int scale, int prec) {
  SCHEMORA_CALL(kMdb, mdb_numeric_to_string, mdb, start, scale, prec);
}
int mdb_crack_row(MdbTableDef* table, int row_start, size_t row_size, MdbField* fields) {
  SCHEMORA_CALL(kMdb, mdb_crack_row, table, row_start, row_size, fields);
}
gint32 mdb_map_find_next(MdbHandle* mdb, unsigned char* map, unsigned int map_sz, guint32 start_pg) {
  SCHEMORA_CALL(kMdb, mdb_map_find_next, mdb, map, map_sz, start_pg);
}
// mdbtools hands out memory of glib's; glib is loaded with it.
void g_free(gpointer mem) { SCHEMORA_CALL(kGlib, g_free, mem); }

}  // extern "C"
