// Permission bits of entries stored on a Unix host (their attributes are
// the file's mode). Where the system has such bits they are restored after
// the entry is written, without set-user-id, set-group-id or sticky, and
// masked by the umask; elsewhere the entry keeps the attributes the format
// gives it. Applied on an open descriptor or on a folder opened without
// following links, so a link put in the entry's place is never changed.
#pragma once
#include <cstdint>

// The bits that are restored: rwx for owner, group and others, less umask.
uint32_t restoredPermissions(uint32_t mode, uint32_t umask);
// The process's umask (0 where there is none).
uint32_t processUmask();
// True when the bits were applied (Unix systems only).
bool applyFilePermissions(intptr_t handle, uint32_t mode);
bool applyFolderPermissions(const char* name, uint32_t mode);
