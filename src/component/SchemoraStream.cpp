// Placeholder until the schema stream is written.
#include "component/Schemora.h"

void TSchemora::SaveToStream(vcl::TStream&) { throw vcl::Exception("SaveToStream is not available yet"); }
void TSchemora::LoadFromStream(vcl::TStream&) { throw vcl::Exception("LoadFromStream is not available yet"); }
