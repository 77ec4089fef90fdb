// The sample shop schema of examples/shop.txt: customers, products, orders
// and order lines, relations with cascades, stored select and action
// queries, field captions and formats, and a script that adds sample rows.
// The sample form file is generated from this description (ShopSampleTest).
#pragma once

#include <string>

#include "component/Schemora.h"

namespace shop {

// Fills the component: collating order, script and description.
void Build(TSchemora& schemora);

// The text form file holding the component as Schemora1 on Form1, the
// description as the hex "Metadata" block, 32 bytes a line.
std::string FormText(TSchemora& schemora);

// Where the sample lives in the source tree.
std::string SamplePath();

}  // namespace shop
