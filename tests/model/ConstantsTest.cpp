// The collating orders (stored by name in forms), their locale strings, and
// the field type names.
#include <gtest/gtest.h>

#include "Mconst/Mconst.h"

// Checks the collating orders and field type names against tables written out by hand, so a change
// to the shared constants shows up as a mismatch. For the orders, one row ties together the enum
// value, the stored name and the locale string, and the row's position is the expected number.
// Names are converted in both directions, then tried with input that matches no order.
TEST(Constants, CollatingOrdersHaveTheirNamesAndLocaleStringsInOrder) {
  struct Row {
    TDBLanguage value;
    const char* name;
    const char* locale;
  };
  const Row rows[] = {
      {dbLangArabic, "dbLangArabic", ";LANGID=0x0401;CP=1256;COUNTRY=0"},
      {dbLangCzech, "dbLangCzech", ";LANGID=0x0405;CP=1250;COUNTRY=0"},
      {dbLangDutch, "dbLangDutch", ";LANGID=0x0413;CP=1252;COUNTRY=0"},
      {dbLangGeneral, "dbLangGeneral", ";LANGID=0x0409;CP=1252;COUNTRY=0"},
      {dbLangGreek, "dbLangGreek", ";LANGID=0x0408;CP=1253;COUNTRY=0"},
      {dbLangHebrew, "dbLangHebrew", ";LANGID=0x040D;CP=1255;COUNTRY=0"},
      {dbLangHungarian, "dbLangHungarian", ";LANGID=0x040E;CP=1250;COUNTRY=0"},
      {dbLangIcelandic, "dbLangIcelandic", ";LANGID=0x040F;CP=1252;COUNTRY=0"},
      {dbLangNordic, "dbLangNordic", ";LANGID=0x041D;CP=1252;COUNTRY=0"},
      {dbLangNorwDan, "dbLangNorwDan", ";LANGID=0x0414;CP=1252;COUNTRY=0"},
      {dbLangPolish, "dbLangPolish", ";LANGID=0x0415;CP=1250;COUNTRY=0"},
      {dbLangCyrillic, "dbLangCyrillic", ";LANGID=0x0419;CP=1251;COUNTRY=0"},
      {dbLangSpanish, "dbLangSpanish", ";LANGID=0x040A;CP=1252;COUNTRY=0"},
      {dbLangSwedFin, "dbLangSwedFin", ";LANGID=0x040B;CP=1252;COUNTRY=0"},
      {dbLangTurkish, "dbLangTurkish", ";LANGID=0x041F;CP=1254;COUNTRY=0"},
      {dbLangJapanese, "dbLangJapanese", ";LANGID=0x0411;CP=932;COUNTRY=0"},
      {dbLangChineseSimplified, "dbLangChineseSimplified", ";LANGID=0x0804;CP=936;COUNTRY=0"},
      {dbLangChineseTraditional, "dbLangChineseTraditional", ";LANGID=0x0404;CP=950;COUNTRY=0"},
      {dbLangKorean, "dbLangKorean", ";LANGID=0x0412;CP=949;COUNTRY=0"},
      {dbLangThai, "dbLangThai", ";LANGID=0x101E;CP=874;COUNTRY=0"},
  };
  // Fatal on purpose: the loop below runs to DBLanguageCount and indexes rows with it, so a
  // shorter table would be read past its end.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(DBLanguageCount));
  for (int i = 0; i < DBLanguageCount; ++i) {
    SCOPED_TRACE(rows[i].name);
    // Moving a row or inserting one in the middle changes the number expected of each row after
    // it.
    EXPECT_EQ(static_cast<int>(rows[i].value), i);
    EXPECT_STREQ(sDBLang[i], rows[i].locale);
    EXPECT_EQ(DBLanguageName(rows[i].value), rows[i].name);
    EXPECT_EQ(DBLanguageFromName(rows[i].name), rows[i].value);
  }
  EXPECT_EQ(DBLanguageFromName("dbLangKorean"), static_cast<TDBLanguage>(18));
  EXPECT_EQ(DBLanguageFromName("dblanggeneral"), std::nullopt) << "names are stored exactly";
  EXPECT_EQ(DBLanguageFromName(""), std::nullopt);
  // The last order, dbLangThai, is 19, so 20 is the first value without a name and comes back as
  // its digits.
  EXPECT_EQ(DBLanguageName(static_cast<TDBLanguage>(20)), "20");
}

TEST(Constants, FieldTypeNamesWithGapsMarkedByAStar) {
  // The empty entry at 0 only pads the array so that the index equals the type code; the loop
  // starts at 1.
  const char* expected[16] = {"",         "dbBoolean", "dbByte", "dbInteger", "dbLong", "dbCurrency",
                              "dbSingle", "dbDouble",  "dbDate", "*",         "dbText", "dbLongBinary",
                              "dbMemo",   "*",         "*",      "dbGUID"};
  for (int code = 1; code <= 15; ++code) EXPECT_STREQ(STypes[code], expected[code]) << code;
}
