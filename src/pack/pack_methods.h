// Which encoder a method switch selects. -m0 stores (no encoder); -m1 to
// -m4 are LZ levels; -m5 chooses per entry between PPMd (text-like data)
// and the best LZ level; -mp[ORDER[:MB]] codes everything with PPMd.
#pragma once
#include <memory>
#include <string>

#include "pack/archive_writer.h"
#include "pack/filter_select.h"

// The encoder for method 1..5, or null with the reason in whyNot when this
// build has none for it.
std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, std::string& whyNot);

// PPMd of the given order (2..64; above 16 in steps of 3) and model memory
// in MB (1..256).
std::unique_ptr<PackEncoder> createPpmEncoder(int order, int memoryMb, bool solid);

// Whether a sample of an entry's bytes looks like text, for which PPMd
// beats LZ.
bool looksLikeText(const uint8_t* data, size_t size);

// The same with a filter choice (-f): automatic at -m3 and above unless
// switched off or forced.
std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, const FilterOption& filters,
                                           std::string& whyNot);
