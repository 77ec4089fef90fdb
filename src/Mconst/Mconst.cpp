/*
 * Holds constant lookup tables and converts a TDBLanguage to its enumerator name and back. The two
 * language tables run parallel: the enum value is the index into both, so a new language needs an
 * entry at the same position in the enum and in each table, and a higher DBLanguageCount.
 */
#include "Mconst/Mconst.h"

const char* const sDBLang[DBLanguageCount] = {
    ";LANGID=0x0401;CP=1256;COUNTRY=0",  // dbLangArabic
    ";LANGID=0x0405;CP=1250;COUNTRY=0",  // dbLangCzech
    ";LANGID=0x0413;CP=1252;COUNTRY=0",  // dbLangDutch
    ";LANGID=0x0409;CP=1252;COUNTRY=0",  // dbLangGeneral
    ";LANGID=0x0408;CP=1253;COUNTRY=0",  // dbLangGreek
    ";LANGID=0x040D;CP=1255;COUNTRY=0",  // dbLangHebrew
    ";LANGID=0x040E;CP=1250;COUNTRY=0",  // dbLangHungarian
    ";LANGID=0x040F;CP=1252;COUNTRY=0",  // dbLangIcelandic
    ";LANGID=0x041D;CP=1252;COUNTRY=0",  // dbLangNordic
    ";LANGID=0x0414;CP=1252;COUNTRY=0",  // dbLangNorwDan
    ";LANGID=0x0415;CP=1250;COUNTRY=0",  // dbLangPolish
    ";LANGID=0x0419;CP=1251;COUNTRY=0",  // dbLangCyrillic
    ";LANGID=0x040A;CP=1252;COUNTRY=0",  // dbLangSpanish
    ";LANGID=0x040B;CP=1252;COUNTRY=0",  // dbLangSwedFin
    ";LANGID=0x041F;CP=1254;COUNTRY=0",  // dbLangTurkish
    ";LANGID=0x0411;CP=932;COUNTRY=0",   // dbLangJapanese
    ";LANGID=0x0804;CP=936;COUNTRY=0",   // dbLangChineseSimplified
    ";LANGID=0x0404;CP=950;COUNTRY=0",   // dbLangChineseTraditional
    ";LANGID=0x0412;CP=949;COUNTRY=0",   // dbLangKorean
    ";LANGID=0x101E;CP=874;COUNTRY=0",   // dbLangThai
};

// A forgotten entry would still compile, leaving a null pointer in the last slot that the
// comparison in DBLanguageFromName cannot take.
const char* const sDBLangNames[DBLanguageCount] = {
    "dbLangArabic",
    "dbLangCzech",
    "dbLangDutch",
    "dbLangGeneral",
    "dbLangGreek",
    "dbLangHebrew",
    "dbLangHungarian",
    "dbLangIcelandic",
    "dbLangNordic",
    "dbLangNorwDan",
    "dbLangPolish",
    "dbLangCyrillic",
    "dbLangSpanish",
    "dbLangSwedFin",
    "dbLangTurkish",
    "dbLangJapanese",
    "dbLangChineseSimplified",
    "dbLangChineseTraditional",
    "dbLangKorean",
    "dbLangThai",
};

// Indexed directly by type code, so codes without a name keep a "*" to hold their place: 9 gives
// "*", 10 gives "dbText".
const char* const STypes[16] = {
    "",       "dbBoolean", "dbByte", "dbInteger",    "dbLong", "dbCurrency", "dbSingle", "dbDouble",
    "dbDate", "*",         "dbText", "dbLongBinary", "dbMemo", "*",          "*",        "dbGUID",
};

std::string DBLanguageName(TDBLanguage lang) {
  // A value past the table becomes its number, 25 giving "25"; DBLanguageFromName does not read
  // such text back.
  return lang < DBLanguageCount ? sDBLangNames[lang] : std::to_string(static_cast<int>(lang));
}

std::optional<TDBLanguage> DBLanguageFromName(const std::string& name) {
  // The match is exact, letter case included.
  for (int i = 0; i < DBLanguageCount; ++i)
    if (name == sDBLangNames[i]) return static_cast<TDBLanguage>(i);
  return std::nullopt;
}
