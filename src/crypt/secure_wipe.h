// Overwrites memory that held a password or key material so that the
// compiler cannot drop the stores as dead.
#pragma once
#include <cstddef>

void secureWipe(void* memory, size_t size);
