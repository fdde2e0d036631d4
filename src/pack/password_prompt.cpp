/*
 * Asks for a new password twice without echo and stores it only when both answers match, are not
 * empty and fit the size limit; otherwise message gets the reason. Both buffers are wiped on every
 * path.
 */
#include "pack/password_prompt.h"

#include <cstring>

#include "crypt/secure_wipe.h"

bool askNewPassword(SecretPassword& password, const char** message) {
  // One byte more than the module takes, to tell "too long" from "exactly".
  char first[kMaxPasswordBytes + 2];
  char second[kMaxPasswordBytes + 2];
  bool ok = false;
  *message = "no terminal to ask for the password on";
  if (readHiddenLine("Enter password: ", first, sizeof first) &&
      readHiddenLine("Reenter password: ", second, sizeof second)) {
    // The checks run in this order, so a mismatch is reported even when an answer is also empty or
    // too long.
    if (strcmp(first, second) != 0) {
      *message = "the passwords do not match";
    } else if (first[0] == 0) {
      *message = "the password is empty";
    } else if (!password.assign(first, strlen(first))) {
      *message = "the password is longer than 127 bytes";
    } else {
      ok = true;
      *message = nullptr;
    }
  }
  secureWipe(first, sizeof first);
  secureWipe(second, sizeof second);
  return ok;
}
