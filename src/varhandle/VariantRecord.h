// One extra property of a field: its name, property type code and value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ole/Variant.h"

struct TVariantRecord {
  std::string Name;
  uint16_t PropType = 0;
  ole::Variant Value;
};

using TVariantList = std::vector<TVariantRecord>;
