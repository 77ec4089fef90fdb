// Registers the engine classes (both engine versions) with the class
// registry, so that OpenEngine can make the engine, and lists the built-in
// backends of the engine registry (engine/Backends.h). The engine object is
// the same for every engine: its workspace asks the registry which backend
// serves each name.
#pragma once

// Registers both classes, replacing whatever was registered for them.
void RegisterEngines();
// Once per process: registers both classes when neither is registered yet.
// OpenEngine calls it, so a program that uses the library needs no set-up
// call; an engine class registered before (a test's, say) is kept, and a
// class unregistered afterwards stays unregistered.
void EnsureEnginesRegistered();

namespace engine {
// Registers the built-in backends, one line each. The registry calls it
// once, on its first use.
void RegisterBuiltInBackends();
}  // namespace engine
