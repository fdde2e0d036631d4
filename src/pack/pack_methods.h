// Which encoder a method switch selects. -m0 stores (no encoder); -m1 to
// -m5 name compressed methods.
#pragma once
#include <memory>
#include <string>

#include "pack/archive_writer.h"
#include "pack/filter_select.h"

// The encoder for method 1..5, or null with the reason in whyNot when this
// build has none for it.
std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, std::string& whyNot);

// The same with a filter choice (-f): automatic at -m3 and above unless
// switched off or forced.
std::unique_ptr<PackEncoder> createEncoder(int method, bool solid, const FilterOption& filters,
                                           std::string& whyNot);
