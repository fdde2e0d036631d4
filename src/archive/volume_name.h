// File names of the volumes of a multi-volume set. Pure functions on 8-bit
// names: the module follows a set with them, the maker names the volumes it
// writes with them, so both always agree.
//
// Two numbering schemes exist. The old one counts in the extension:
// name.exe (or name.vyl), name.v00, name.v01, ..., name.v99, name.w00. The
// new one counts in the name: name.part1.exe, name.part2.vyl, ...,
// name.part9.vyl, name.part10.vyl.
#pragma once
#include <cstddef>

// Turns name (a path; a buffer of capacity bytes, terminator included) into
// the next volume's name in place. Only the file name part is looked at:
// digits in folder names or a drive letter are never counted.
//
// A missing extension gets ".vyl"; an empty one, "exe" and "sfx" become
// "vyl"; others stay. New numbering then adds one to the volume number in
// the name (part9 -> part10); a name part without any digit has no number
// to count, and gets the old numbering's next name instead. Old numbering
// counts the extension's last two characters when they are digits (v99 ->
// w00), and otherwise replaces them by "00" (vyl -> v00).
//
// Returns false, leaving name unchanged, when the result would not fit.
bool nextVolumeName(char* name, size_t capacity, bool oldNumbering);
