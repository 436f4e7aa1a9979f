#pragma once
// The embedded front end: every file of ui-dist (and the vendor files and fonts taken from
// node_modules at build time), each kept as one brotli stream.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AssetEntry {
  std::string_view data;  // brotli stream
  uint64_t size = 0;      // uncompressed size
};

class AssetStore {
 public:
  // Reads the store's index from the blob written by tools/mkassets; throws std::runtime_error.
  static AssetStore parse(std::string_view blob);

  // The store compiled into this executable (only where the embedded blob is linked in).
  static const AssetStore& embedded();

  const AssetEntry* find(std::string_view key) const;
  std::string read(const AssetEntry& e) const;  // decompressed bytes
  std::vector<std::string> keys() const;
  const std::vector<std::string>& script_digests() const { return digests_; }

  struct Hit {
    std::string key;
    std::string mime;
    std::string bytes;
  };
  // The web views' lookup: query dropped, trailing "/" dropped, "" is index.html; then the
  // path, path + ".html", path + "/index.html", and finally "/index.html".
  std::optional<Hit> lookup_page(std::string_view path) const;
  // The sharing server's lookup: the exact key or nothing.
  std::optional<Hit> lookup_exact(std::string_view key) const;

 private:
  std::map<std::string, AssetEntry, std::less<>> entries_;
  std::vector<std::string> digests_;
};

// Content type by file extension.
std::string mime_for(std::string_view key);

// Set by the object that embeds the blob; empty when none is linked.
std::string_view embedded_asset_blob();
