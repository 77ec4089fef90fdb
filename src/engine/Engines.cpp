// Placeholder until the SQLite engine is written.
#include "engine/Engines.h"

void RegisterEngines() {}
