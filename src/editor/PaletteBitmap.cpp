/*
 * Compiles the bitmap's bytes into the program and returns a non-owning view of them.
 */
#include "editor/PaletteBitmap.h"

namespace {
const unsigned char kBitmap[] = {
#include "editor/TSCHEMORA.inc"
};
}  // namespace

std::string_view PaletteBitmap() { return std::string_view(reinterpret_cast<const char*>(kBitmap), sizeof kBitmap); }
