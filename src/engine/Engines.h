// Registers the engine classes (both engine versions) with the class
// registry, so that OpenEngine can make the engine. The engine's workspace
// opens a file with the engine its content calls for: SQLite, or the
// read-only Access engine.
#pragma once

// Registers both classes, replacing whatever was registered for them.
void RegisterEngines();
// Once per process: registers both classes when neither is registered yet.
// OpenEngine calls it, so a program that uses the library needs no set-up
// call; an engine class registered before (a test's, say) is kept, and a
// class unregistered afterwards stays unregistered.
void EnsureEnginesRegistered();
