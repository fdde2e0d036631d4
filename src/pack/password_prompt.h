// Asking the person at the terminal for the archive's password.
#pragma once
#include "pack/crypt_writer.h"

// Shows prompt on the terminal, reads one line with echo turned off and
// restores the terminal. False when there is no terminal or input ended.
bool readHiddenLine(const char* prompt, char* out, size_t outSize);

// Asks twice without echo and keeps the password only when both answers
// agree and the module can take it. On failure message describes why.
bool askNewPassword(SecretPassword& password, const char** message);
