// The host object (filled in by the host unit).
#include "platform/host/VorelHost.h"

VORELHOST_API AVBased::IAVHost* CreateVorelHost(const char*) { return nullptr; }
VORELHOST_API void ReleaseVorelHost(AVBased::IAVHost*) {}
