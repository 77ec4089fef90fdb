// The SQLite engine's names for the shared schema model (engine/model).
#pragma once

#include "engine/model/Model.h"

namespace sqlite_engine {

using engine_model::CalculatedExpression;
using engine_model::FieldModel;
using engine_model::IndexModel;
using engine_model::PropModel;
using engine_model::PropOwner;
using engine_model::QueryModel;
using engine_model::RelationModel;
using engine_model::TableModel;
using ole::Variant;

}  // namespace sqlite_engine
