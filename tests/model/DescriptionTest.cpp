// The schema description classes: list order, removal by destruction,
// Clear order, field records, argument order, index errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mclass/Mclass.h"

namespace {

// A query that notes its destruction, to see the order Clear destroys in.
std::vector<std::string> destroyed;
class LoggedQuery : public TQueryDesc {
 public:
  LoggedQuery(TQueryDescList* owner, const std::string& name) : TQueryDesc(owner, name, "", "") {}
  // The body runs before the base class is destroyed, so Name can still be read here.
  ~LoggedQuery() override { destroyed.push_back(Name); }
};

std::vector<std::string> TableNames(const TTableDescList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.GetCount(); ++i) out.push_back(l.GetTable(i)->Name);
  return out;
}

}  // namespace

// Passing the list to the constructor is what adds the item, so the result of new may be dropped;
// the list then owns it.
TEST(Description, ItemsJoinTheirListInCreationOrderAndLeaveItWhenDestroyed) {
  TDatabaseDesc d;
  auto* a = new TTableDesc(&d.Tables, "A", "");
  auto* b = new TTableDesc(&d.Tables, "B", "");
  auto* c = new TTableDesc(&d.Tables, "C", "");
  EXPECT_EQ(d.Tables.GetTable(0), a);
  EXPECT_EQ(d.Tables.GetTable(2), c);
  EXPECT_EQ(b->Owner, &d.Tables);
  delete b;
  // Removing B closes the gap: C moves from index 2 to 1, and the next table created takes index
  // 2.
  EXPECT_EQ(TableNames(d.Tables), (std::vector<std::string>{"A", "C"}));
  // Equal names coexist.
  new TTableDesc(&d.Tables, "A", "again");
  EXPECT_EQ(TableNames(d.Tables), (std::vector<std::string>{"A", "C", "A"}));
  EXPECT_EQ(d.Tables.GetTable(2)->Description, "again");
}

TEST(Description, ClearDestroysTheLastItemFirst) {
  TQueryDescList list;
  // Clearing a list that never held anything must be harmless.
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  // The log is shared by the whole file, so it is emptied to count only this list's items.
  destroyed.clear();
  for (const char* n : {"q1", "q2", "q3"}) new LoggedQuery(&list, n);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"q3", "q2", "q1"}));
}

TEST(Description, GettersRefuseIndexesOutsideTheList) {
  TDatabaseDesc d;
  new TTableDesc(&d.Tables, "A", "");
  // With one table only index 0 is valid, so these are just below the range, just past it and far
  // beyond it.
  for (int bad : {-1, 1, 100}) {
    try {
      d.Tables.GetTable(bad);
      ADD_FAILURE() << bad;
    } catch (const vcl::EListError& e) {
      // The message must carry the index that was asked for, which is why the exception is caught
      // here and not just expected.
      EXPECT_EQ(e.Message, "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  EXPECT_THROW(d.Relations.GetRelation(0), vcl::EListError);
  EXPECT_THROW(d.Queries.GetQuery(0), vcl::EListError);
  // The refused lookups leave the list as it was.
  EXPECT_EQ(d.Tables.GetCount(), 1);
}

TEST(Description, FieldConstructorTakesTheStringsInItsOwnOrderAndMakesEmptyRecords) {
  TDatabaseDesc d;
  auto* t = new TTableDesc(&d.Tables, "T", "");
  // The three strings differ so that a swapped pair would show up in the checks below.
  auto* f = new TFieldDesc(&t->Fields, "F", 4, 4, 17, true, "a", "b", "c", 3);
  EXPECT_EQ(f->FieldType, 4);
  EXPECT_EQ(f->Size, 4);
  EXPECT_EQ(f->Attributes, 17);
  EXPECT_TRUE(f->Required);
  EXPECT_EQ(f->DefaultValue, "a");
  EXPECT_EQ(f->ValidationRule, "b");
  EXPECT_EQ(f->ValidationText, "c");
  EXPECT_EQ(f->PropCount, 3);
  ASSERT_EQ(f->Props.size(), 3u);
  for (const auto& p : f->Props) {
    EXPECT_EQ(p.Name, "");
    EXPECT_EQ(p.PropType, 0);
    EXPECT_TRUE(p.Value.IsEmpty());
  }
  auto* none = new TFieldDesc(&t->Fields, "G", 10, 50, 0, false, "", "", "", 0);
  EXPECT_TRUE(none->Props.empty());
  // A negative count is stored as 0, so PropCount still agrees with the number of records.
  auto* negative = new TFieldDesc(&t->Fields, "H", 10, 50, 0, false, "", "", "", -4);
  EXPECT_EQ(negative->PropCount, 0) << "never below zero";
  EXPECT_TRUE(negative->Props.empty());
}

// Deletes a relation and a field by hand first, then the database with all that is left, so both
// ways of destroying items are covered.
TEST(Description, DestroyingATableOrRelationTakesItsChildrenAlong) {
  // Run under the sanitizers this also shows that nothing leaks.
  auto* d = new TDatabaseDesc;
  auto* t = new TTableDesc(&d->Tables, "T", "");
  auto* f = new TFieldDesc(&t->Fields, "F", 10, 50, 0, false, "", "", "", 2);
  f->Props[0] = {"Caption", 10, ole::Variant::Str("a long enough caption to live on the heap")};
  auto* x = new TIndexDesc(&t->Indexes, "PK", true, true, true);
  new TIndexField(&x->Fields, "F");
  auto* r = new TRelationDesc(&d->Relations, "R", "T", "U", 0);
  new TRelationField(&r->Fields, "F", "G");
  new TQueryDesc(&d->Queries, "Q", "SELECT 1", "");
  // The relation still holds a field here, which goes with it. It must also leave d's list, or
  // deleting d would destroy it a second time.
  delete r;
  EXPECT_EQ(d->Relations.GetCount(), 0);
  delete f;
  EXPECT_EQ(t->Fields.GetCount(), 0);
  // The index entry keeps its own name, so it still reads "F" after the table's field F is gone.
  EXPECT_EQ(t->Indexes.GetIndex(0)->Fields.GetField(0)->Name, "F");
  delete d;
}
