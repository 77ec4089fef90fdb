#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/access/writer/JetWriter.h"
#include "support/TempDir.h"

using namespace access_writer;

namespace {
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}
}  // namespace

TEST(Scratch, Basic) {
  TableSpec t;
  t.name = "People";
  t.columns = {{"ID", JetType::Long, 0, 18, 0, true, true},
               {"Name", JetType::Text, 50},
               {"Active", JetType::Boolean},
               {"Score", JetType::Double}};
  t.primaryKey = {"ID"};
  t.rows = {{std::nullopt, "Ann", "1", "1.5"}, {std::nullopt, "Bo", "0", std::nullopt}};
  std::string f = "/tmp/scratch.mdb";
  WriteJet4(f, {t}, {}, {.replace = true});
  std::printf(
      "%s",
      Shell("mdb-ver " + f + "; mdb-tables -1 " + f + "; mdb-schema " + f + " ; mdb-export " + f + " People").c_str());
}
