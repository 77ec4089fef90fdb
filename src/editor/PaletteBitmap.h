// The palette image of TSchemora: the bytes of the resource "TSCHEMORA"
// (a 24 by 24 pixel, 16-colour Windows bitmap, see Schemora.rc).
#pragma once

#include <string_view>

// The resource's name and type as the package carries it.
inline constexpr const char* PaletteBitmapName = "TSCHEMORA";
inline constexpr const char* PaletteBitmapType = "BITMAP";

// The whole bitmap file, header included; static data.
std::string_view PaletteBitmap();
