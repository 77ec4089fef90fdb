// Class and interface identifiers of the two engine versions, tried in this
// order by OpenEngine.
#pragma once

inline constexpr const char* CLSID_DAO35_DBEngine = "{00000010-0000-0010-8000-00AA006D2EA4}";
inline constexpr const char* IID_DAO35_DBEngine = "{00000021-0000-0010-8000-00AA006D2EA4}";
inline constexpr const char* CLSID_DAO30_DBEngine = "{00025E15-0000-0000-C000-000000000046}";
inline constexpr const char* IID_DAO30_DBEngine = "{00025E17-0000-0000-C000-000000000046}";
