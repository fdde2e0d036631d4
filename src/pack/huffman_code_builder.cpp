/*
 * Computes Huffman code lengths capped at a maximum length, then assigns canonical codes from
 * them. buildCodeLengths merges the used symbols with two queues. If the deepest leaf is too long,
 * it halves every count, rounding up so no used symbol drops to zero, and rebuilds. buildCodes
 * numbers codes length by length, so codes of one length follow symbol order.
 */
#include "pack/huffman_code_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

// Huffman code lengths limited to maxLength bits. Frequencies are halved
// until the tree fits, which costs next to nothing in practice.
void buildCodeLengths(const uint32_t* freq, int count, int maxLength, uint8_t* lengths) {
  std::memset(lengths, 0, size_t(count));
  std::vector<uint32_t> f(freq, freq + count);
  std::vector<int> used;
  for (int i = 0; i < count; i++)
    if (f[i]) used.push_back(i);
  if (used.empty()) return;
  // A lone used symbol still needs a one-bit code; with n = 1 the loop below builds no node and
  // would give it length 0.
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return;
  }
  for (;;) {
    // Two-queue Huffman over the used symbols sorted by frequency.
    size_t n = used.size();
    std::vector<std::pair<uint64_t, int>> leaves;
    leaves.reserve(n);
    for (int s : used) leaves.push_back({f[size_t(s)], s});
    std::sort(leaves.begin(), leaves.end());
    std::vector<uint64_t> weight(2 * n);
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; i++) weight[i] = leaves[i].first;
    size_t leaf = 0, inner = n, next = n;
    auto take = [&]() -> size_t {
      // Ties go to the leaf queue. Inner nodes are made in rising weight order, so each queue's
      // head is its smallest and no heap is needed.
      if (leaf < n && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
      return inner++;
    };
    while (next < 2 * n - 1) {
      size_t a = take();
      size_t b = take();
      weight[next] = weight[a] + weight[b];
      parent[a] = parent[b] = int(next);
      next++;
    }
    std::vector<int> depth(2 * n, 0);
    int maxDepth = 0;
    // A parent always has a higher index than its children, so walking down from the root (index
    // 2n-2, depth 0) sees each parent's depth first.
    for (size_t i = 2 * n - 2; i-- > 0;) {
      depth[i] = depth[size_t(parent[i])] + 1;
      if (i < n) maxDepth = std::max(maxDepth, depth[i]);
    }
    if (maxDepth <= maxLength) {
      for (size_t i = 0; i < n; i++) lengths[leaves[i].second] = uint8_t(depth[i]);
      return;
    }
    // Example: counts 7, 2, 1 become 4, 1, 1. A count of 1 stays 1, so the set of used symbols
    // never changes.
    for (int s : used) f[size_t(s)] = (f[size_t(s)] + 1) / 2;
  }
}

void buildCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int lenCount[16] = {};
  for (int i = 0; i < count; i++) lenCount[lengths[i] & 15]++;
  lenCount[0] = 0;
  uint32_t next[16];
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    // Example: lengths {2, 1, 3, 3} give next[1]=0, next[2]=2 and next[3]=6. Symbol 1 gets 0,
    // symbol 0 gets 10, and symbols 2 and 3 get 110 and 111.
    code = (code + uint32_t(lenCount[len - 1])) << 1;
    next[len] = code;
  }
  for (int i = 0; i < count; i++) {
    int len = lengths[i] & 15;
    codes[i] = len ? uint16_t(next[len]++) : 0;
  }
}

