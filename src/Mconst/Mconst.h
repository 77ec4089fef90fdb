// Constant tables: the collating orders a new database can be created with,
// the engine locale string of each, and the names of field type codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum TDBLanguage : uint8_t {
  dbLangArabic,
  dbLangCzech,
  dbLangDutch,
  dbLangGeneral,
  dbLangGreek,
  dbLangHebrew,
  dbLangHungarian,
  dbLangIcelandic,
  dbLangNordic,
  dbLangNorwDan,
  dbLangPolish,
  dbLangCyrillic,
  dbLangSpanish,
  dbLangSwedFin,
  dbLangTurkish,
  dbLangJapanese,
  dbLangChineseSimplified,
  dbLangChineseTraditional,
  dbLangKorean,
  dbLangThai,
};

constexpr int DBLanguageCount = 20;

// Locale string passed to the engine when a database is created.
extern const char* const sDBLang[DBLanguageCount];
// Enumerator names, as stored in form files.
extern const char* const sDBLangNames[DBLanguageCount];
// Names of field type codes 1..15 (index 0 is unused).
extern const char* const STypes[16];

std::string DBLanguageName(TDBLanguage lang);
// The value of an enumerator name, or nothing.
std::optional<TDBLanguage> DBLanguageFromName(const std::string& name);
