// Registers the engine classes (both engine versions) with the class
// registry, so that OpenEngine can make the engine. The engine's workspace
// opens a file with the engine its content calls for: SQLite, or the
// read-only Access engine.
#pragma once

void RegisterEngines();
