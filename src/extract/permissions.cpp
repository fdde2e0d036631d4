/*
 * Keeps a mode's rwx bits, less those set in the umask.
 */
#include "extract/permissions.h"

uint32_t restoredPermissions(uint32_t mode, uint32_t umask) { return mode & 0777u & ~umask; }
