// Two commands editing one form: the second is refused while the first
// holds the form, so neither edit is lost; commands that only read the form
// are not held up.
#include <sys/file.h>

#include "cli/CliSupport.h"
#include "platform/vcl/FileChecks.h"

namespace {

using namespace clitest;

class FormEditLock : public CliTest {};

TEST_F(FormEditLock, ASecondEditIsRefusedWhileTheFirstHoldsTheForm) {
  ASSERT_EQ(Run({"new", "F.dfm"}).Status, 0);
  Write("one.json",
        R"({"component": "Schemora1", "collatingOrder": "dbLangGeneral", "script": [], "tables": [
             {"name": "T", "description": "", "fields": [
               {"name": "A", "type": 4, "size": 4, "attributes": 1, "required": false, "defaultValue": "",
                "validationRule": "", "validationText": "", "properties": []}],
              "indexes": []}], "relations": [], "queries": []})");
  const Snapshot before = Snap(dir_ / "F.dfm");
  {
    // Another editor holds the form (as load-json or import do while they work).
    vcl::TFileDescriptor held(::open((dir_ / "F.dfm").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
    for (const std::vector<std::string>& edit :
         {std::vector<std::string>{"load-json", "F.dfm", "one.json"}, {"clear", "F.dfm"}}) {
      Result r = Run(edit);
      EXPECT_EQ(r.Status, 1) << edit[0];
      EXPECT_TRUE(OneErrorLine(r)) << r.Err;
      EXPECT_NE(r.Err.find("another command is editing this form"), std::string::npos) << r.Err;
      EXPECT_TRUE(Snap(dir_ / "F.dfm") == before) << edit[0];
    }
    // Reading is not held up.
    Result shown = Run({"info", "F.dfm"});
    EXPECT_EQ(shown.Status, 0) << shown.Err;
  }
  Result r = Run({"load-json", "F.dfm", "one.json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Run({"info", "F.dfm"}).Out, "1 tables, 0 relations, 0 queries\n");
}

}  // namespace
