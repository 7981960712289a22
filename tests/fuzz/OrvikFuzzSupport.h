// The agent's surroundings for the harnesses that link it whole
// (FuzzOrvikApp): the platform services, a platform record, the firmware's
// HTTP utilities and the agent's start-up state.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C++" {
#include "Orvik.h"
}

namespace kfuzz {

// Fresh services and agent state for one input; the file store is empty
// (allocated) and the JSON method table is ready.
void OrvikStart();
// Releases what OrvikStart and the input left in the store.
void OrvikStop();

}  // namespace kfuzz
