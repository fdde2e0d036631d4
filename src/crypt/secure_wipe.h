// Overwrites memory that held a password or key material so that the
// compiler cannot drop the stores as dead.
#pragma once
#include <cstddef>

void secureWipe(void* memory, size_t size);

// Buffers that hold a secret for a while (a password in an object on the
// heap). The fatal path ends the process without destroying those objects:
// it wipes whatever is still held. A full table holds nothing more; its
// owners still wipe their buffers as they always do.
void holdSecret(void* memory, size_t size);
// Wipes and forgets memory (nothing when it is not held).
void releaseSecret(void* memory);
// Wipes every held buffer and forgets them.
void wipeHeldSecrets();

// Clears what copying a password leaves outside its buffers: the vector
// registers the library's string and memory functions used, and the unused
// stack below the caller, where register states and callee frames were
// spilled. Called at the end of a run, after the buffers are wiped.
void clearSecretTraces();
