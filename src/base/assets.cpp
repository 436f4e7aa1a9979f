/*
 * Reads the asset blob's index and serves its entries decompressed. parse checks the eight-byte
 * header, then reads an entry count, each entry a length-prefixed key and three little-endian
 * 64-bit fields (offset, stored length, uncompressed size), then a count of length-prefixed digest
 * strings. Entries are views into the blob, so the blob must outlive the store. Both lookups
 * decompress through read and attach a type from mime_for.
 */
#include "base/assets.h"

#include <brotli/decode.h>

#include <cstring>
#include <stdexcept>

namespace {

struct Reader {
  std::string_view s;
  size_t pos = 0;
  // Little-endian unsigned value of `bytes` bytes at pos, throwing rather than reading past the
  // end; e.g. bytes 0x02 0x01 read with u(2) give 0x0102, which is 258.
  uint64_t u(int bytes) {
    if (pos + bytes > s.size()) throw std::runtime_error("asset store index is truncated");
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(s[pos + i])) << (8 * i);
    pos += bytes;
    return v;
  }
  std::string_view str() {
    uint64_t n = u(4);
    // The 32-bit length is checked against what remains, so a bogus length cannot yield a view
    // past the blob.
    if (pos + n > s.size()) throw std::runtime_error("asset store index is truncated");
    auto out = s.substr(pos, n);
    pos += n;
    return out;
  }
};

}  // namespace

// Executables that embed the front end link a strong definition of this.
__attribute__((weak)) std::string_view embedded_asset_blob() { return {}; }

AssetStore AssetStore::parse(std::string_view blob) {
  AssetStore store;
  Reader r{blob};
  if (blob.size() < 8 || std::memcmp(blob.data(), "ZQAS0001", 8) != 0)
    throw std::runtime_error("asset store has no valid header");
  r.pos = 8;
  uint64_t n = r.u(4);
  for (uint64_t i = 0; i < n; ++i) {
    std::string key(r.str());
    uint64_t off = r.u(8), len = r.u(8), size = r.u(8);
    // The length test is written as a subtraction so off + len cannot wrap; off is checked first
    // so the subtraction cannot underflow.
    if (off > blob.size() || len > blob.size() - off) throw std::runtime_error("asset entry out of range: " + key);
    // On a duplicate key, emplace keeps the first entry and drops the later one.
    store.entries_.emplace(std::move(key), AssetEntry{blob.substr(off, len), size});
  }
  uint64_t d = r.u(4);
  for (uint64_t i = 0; i < d; ++i) store.digests_.emplace_back(r.str());
  return store;
}

const AssetStore& AssetStore::embedded() {
  // Parsed once on first call. With no blob linked in, the view is empty and parse throws; a
  // throwing initialisation is retried on the next call.
  static const AssetStore store = parse(embedded_asset_blob());
  return store;
}

const AssetEntry* AssetStore::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string AssetStore::read(const AssetEntry& e) const {
  // The output is sized from the recorded size and must decode to exactly that length; a stream
  // that decodes shorter or does not fit fails as damaged.
  std::string out(e.size, '\0');
  size_t out_len = out.size();
  // A zero-size entry never reaches the decoder, whatever its stored bytes.
  if (e.size == 0) return out;
  auto rc = BrotliDecoderDecompress(e.data.size(), reinterpret_cast<const uint8_t*>(e.data.data()), &out_len,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_len != e.size)
    throw std::runtime_error("asset store entry is damaged");
  return out;
}

std::vector<std::string> AssetStore::keys() const {
  std::vector<std::string> k;
  for (auto& [key, _] : entries_) k.push_back(key);
  return k;
}

std::optional<AssetStore::Hit> AssetStore::lookup_exact(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return Hit{std::string(key), mime_for(key), read(*e)};
}

std::optional<AssetStore::Hit> AssetStore::lookup_page(std::string_view path) const {
  // E.g. "docs/?x=1" loses its query and trailing slash, gains a leading "/", and is tried as
  // "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") p = "/index.html";
  if (p.front() != '/') p.insert(p.begin(), '/');
  // The last candidate makes any unknown page fall back to the index page; nullopt comes only when
  // that entry is missing too.
  for (const std::string& cand : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    if (auto hit = lookup_exact(cand)) return hit;
  }
  return std::nullopt;
}

std::string mime_for(std::string_view key) {
  auto dot = key.rfind('.');
  // The extension is what follows the last dot, lower-cased, so "A.PNG" gives image/png; no dot or
  // an unknown extension gives application/octet-stream.
  std::string ext = dot == std::string_view::npos ? "" : std::string(key.substr(dot + 1));
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},          {"htm", "text/html"},
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"json", "application/json"},
      {"png", "image/png"},           {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},
      {"svg", "image/svg+xml"},       {"ico", "image/x-icon"},
      {"webp", "image/webp"},         {"woff2", "font/woff2"},
      {"woff", "font/woff"},          {"ttf", "font/ttf"},
      {"txt", "text/plain"},          {"map", "application/json"},
      {"webmanifest", "application/manifest+json"}, {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},          {"wav", "audio/wav"},
      {"mp4", "video/mp4"},           {"webm", "video/webm"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}
