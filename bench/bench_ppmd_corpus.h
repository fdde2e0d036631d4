// The text corpus of the PPMd and LZ benchmarks: the C headers of /usr/include and the
// text files of /usr/share/doc (both on every Debian machine), half and half,
// in name order, up to the size asked for.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ppmbench {

inline void collect(const std::string& dir, bool (*want)(const std::string&), size_t limit,
             std::vector<uint8_t>& out, int depth = 0) {
  DIR* d = opendir(dir.c_str());
  if (!d || depth > 6) {
    if (d) closedir(d);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (out.size() >= limit) return;
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collect(path, want, limit, out, depth + 1);
    } else if (S_ISREG(st.st_mode) && want(n) && st.st_size > 0) {
      FILE* f = std::fopen(path.c_str(), "rb");
      if (!f) continue;
      size_t take = std::min<size_t>(size_t(st.st_size), limit - out.size());
      size_t at = out.size();
      out.resize(at + take);
      out.resize(at + std::fread(out.data() + at, 1, take, f));
      std::fclose(f);
    }
  }
}

inline bool isHeader(const std::string& n) { return n.size() > 2 && n.compare(n.size() - 2, 2, ".h") == 0; }
// Plain text files of /usr/share/doc (not the compressed ones).
inline bool isDocText(const std::string& n) {
  if (n.find(".gz") != std::string::npos || n.find(".bz2") != std::string::npos ||
      n.find(".xz") != std::string::npos || n.find(".html") != std::string::npos)
    return false;
  return n == "copyright" || n == "README" || n.find(".txt") != std::string::npos ||
         n.find("README") != std::string::npos || n.find("NEWS") != std::string::npos;
}

inline std::vector<uint8_t> textCorpus(size_t total) {
  std::vector<uint8_t> corpus;
  collect("/usr/include", isHeader, total / 2, corpus);
  collect("/usr/share/doc", isDocText, total, corpus);
  if (corpus.size() < total) collect("/usr/include", isHeader, total, corpus);
  return corpus;
}

}  // namespace ppmbench
