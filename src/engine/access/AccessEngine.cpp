// Placeholder until the Access engine is written.
#include "engine/access/AccessEngine.h"

namespace access_engine {
bool IsAccessFile(const std::string&) { return false; }
dao::Ref<dao::Database> OpenAccessDatabase(const std::string& fileName) {
  throw ole::EOleException("Cannot open Access file '" + fileName + "': not available yet");
}
}  // namespace access_engine
