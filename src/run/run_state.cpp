/*
 * Defines the one instance of each run record, plus two operations over them: zeroing both for
 * tests, and wiping every copy of the passwords.
 */
#include "run/run_state.h"

#include <cstring>

#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"

ExtractOptions g_options;
SfxState g_state;

void resetRunState() {
  std::memset(&g_options, 0, sizeof g_options);
  std::memset(&g_state, 0, sizeof g_state);
}

void wipeRunSecrets() {
  secureWipe(g_state.enteredPassword, sizeof g_state.enteredPassword);
  secureWipe(g_options.password, sizeof g_options.password);
  wipeKeyCache();  // it holds copies of the passwords and their keys
  wipeHeldSecrets();
  clearSecretTraces();
}
