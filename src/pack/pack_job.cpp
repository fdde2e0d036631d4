#include "pack/pack_job.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

std::string archiveNameForPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&]() {
    if (!current.empty() && current != "." && current != "..") parts.push_back(current);
    current.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\')
      flush();
    else
      current.push_back(c);
  }
  flush();
  // A drive ("C:") names a disk, not a folder to recreate.
  if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') parts.erase(parts.begin());
  std::string name;
  for (const std::string& p : parts) {
    if (!name.empty()) name.push_back('\\');
    name += p;
  }
  return name;
}

namespace {

struct Collector {
  uint64_t skipDevice, skipIndex;
  CollectResult result;
  std::set<std::string> names;
  std::vector<std::pair<uint64_t, uint64_t>> openFolders;  // ancestors, against link loops

  void add(const std::string& source, const std::string& name, const SourceInfo& info) {
    if (!names.insert(name).second) {
      result.warnings.push_back("skipped " + source + ": the name " + name +
                                " is in the archive already");
      return;
    }
    result.items.push_back(PackItem{source, name, info});
  }

  void walk(const std::string& source, const std::string& name, const SourceInfo& info) {
    if (info.device == skipDevice && info.index == skipIndex) return;
    if (info.isSpecial) {
      result.warnings.push_back("skipped " + source + ": not a regular file");
      return;
    }
    if (!info.isDirectory) {
      add(source, name, info);
      return;
    }
    const std::pair<uint64_t, uint64_t> id(info.device, info.index);
    if (std::find(openFolders.begin(), openFolders.end(), id) != openFolders.end()) {
      result.warnings.push_back("skipped " + source + ": it leads back into a folder above it");
      return;
    }
    openFolders.push_back(id);
    std::vector<std::string> children = listFolder(source);
    std::sort(children.begin(), children.end());
    std::string prefix = source;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != nativeSeparator())
      prefix.push_back(nativeSeparator());
    for (const std::string& child : children) {
      const std::string childSource = prefix + child;
      SourceInfo childInfo;
      // Gone since the listing (a temporary file): nothing to add.
      if (!statSource(childSource, childInfo)) continue;
      walk(childSource, name.empty() ? child : name + "\\" + child, childInfo);
    }
    openFolders.pop_back();
    if (!name.empty()) add(source, name, info);
  }
};

}  // namespace

CollectResult collectItems(const std::vector<std::string>& paths, uint64_t skipDevice,
                           uint64_t skipIndex) {
  Collector c{skipDevice, skipIndex, {}, {}, {}};
  for (const std::string& path : paths) {
    SourceInfo info;
    if (!statSource(path, info)) throw InputError("cannot find " + path);
    const std::string name = archiveNameForPath(path);
    if (name.empty() && !info.isDirectory)
      throw std::runtime_error("cannot store " + path + " under a name of its own");
    c.walk(path, name, info);
  }
  return std::move(c.result);
}

void writeItems(ArchiveWriter& writer, const std::vector<PackItem>& items,
                const std::function<void(const PackItem&)>& onItem, bool ntfsData) {
  for (const PackItem& item : items) {
    if (onItem) onItem(item);
    EntryMeta meta;
    meta.name = item.archiveName;
    meta.attributes = item.info.attributes;
    if (item.info.unixMode) {
      meta.hostSystem = kHostUnix;
      meta.attributes = item.info.unixMode;
    }
    meta.modified = item.info.modified;
    meta.created = item.info.created;
    // The access time is left out: reading the file to pack it changes
    // it, so two runs over the same files would differ.
    if (item.info.isDirectory) {
      writer.addDirectory(meta);
    } else {
      std::unique_ptr<PackInput> input = openInputFile(item.sourcePath);
      writer.addFile(meta, *input, item.info.size);
      if (ntfsData) {
        const std::vector<uint8_t> descriptor = readSecurityDescriptor(item.sourcePath);
        if (!descriptor.empty()) {
          MemoryInput in(descriptor);
          writer.addService(kServiceSecurity, {}, in, descriptor.size());
        }
        for (const AlternateStream& s : listAlternateStreams(item.sourcePath)) {
          std::vector<uint8_t> name;
          for (char16_t c : s.name) {
            name.push_back(uint8_t(c));
            name.push_back(uint8_t(c >> 8));
          }
          std::unique_ptr<PackInput> stream = openInputFile(s.path);
          writer.addService(kServiceStream, name, *stream, s.size);
        }
      }
    }
  }
}
