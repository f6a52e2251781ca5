// SPDX-License-Identifier: MIT
// Exported by the heap-failure build of the add-on only: the test arms the module's own
// failure point, which lives in the module's copy of the framework.
#include <cstdint>

#include "platform/os/os.h"

extern "C" {
BRELMO_EXPORT void BrelmoTestArmHeapFailure(std::uint64_t index) { brelmo::os::heap_failure::Arm(index); }
BRELMO_EXPORT std::uint64_t BrelmoTestHeapAllocations() { return brelmo::os::heap_failure::allocations.load(); }
}
