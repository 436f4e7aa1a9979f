// Builds the asset store: every file of ui-dist plus the vendor files named in a manifest,
// each as one brotli stream, with the sorted script digests.
//   mkassets OUT UI_DIR MANIFEST SOURCE_ROOT
// Manifest lines: "<path under SOURCE_ROOT> <key>"; blank lines and lines starting "#" skipped.
// A path and key that both end in "/" bring in every file under that folder, keyed by its path in it.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Reads the whole file. An unreadable path throws and ends the build with exit code 1.
static std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Little-endian, low byte first: put(out, 0x0102, 2) appends 0x02 then 0x01. Bits above the given
// width are dropped.
static void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// CRLF and lone CR both become LF before hashing. The 32-byte SHA-256 is base64-encoded to 44
// characters and wrapped as 'sha256-…', the form of a Content-Security-Policy script source.
static std::string script_digest(const std::string& text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lf.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf.push_back(text[i]);
    }
  }
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lf.data()), lf.size(), md);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: mkassets OUT UI_DIR MANIFEST SOURCE_ROOT [/KEY=GENERATED_FILE...]\n";
    return 2;
  }
  try {
    fs::path out_path = argv[1], ui = argv[2], manifest = argv[3], root = argv[4];
    // Keyed by asset key, so later entries replace earlier ones (manifest over ui-dist, generated
    // files over both), and iteration runs in sorted key order.
    std::map<std::string, fs::path> files;
    for (auto& e : fs::recursive_directory_iterator(ui)) {
      if (!e.is_regular_file()) continue;
      std::string key = "/" + fs::relative(e.path(), ui).generic_string();
      files[key] = e.path();
    }
    std::ifstream mf(manifest);
    std::string line;
    while (std::getline(mf, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string src, key;
      // Only the first two words of a line are read; anything after them is ignored.
      ls >> src >> key;
      if (src.empty() || key.empty() || key[0] != '/') throw std::runtime_error("bad manifest line: " + line);
      fs::path p = root / src;
      if (!fs::exists(p)) throw std::runtime_error("missing vendor file " + p.string() + " (run npm ci)");
      // A folder line needs both parts to end in "/" and the path to be a directory. For example,
      // source "a/" with key "/v/" maps a/b/c.js to "/v/b/c.js".
      if (src.back() == '/' || key.back() == '/') {
        if (src.back() != '/' || key.back() != '/' || !fs::is_directory(p))
          throw std::runtime_error("bad folder line: " + line);
        for (auto& e : fs::recursive_directory_iterator(p)) {
          if (e.is_regular_file()) files[key + fs::relative(e.path(), p).generic_string()] = e.path();
        }
        continue;
      }
      files[key] = p;
    }
    // files the build generates (outside the source tree), given as /key=path
    for (int i = 5; i < argc; ++i) {
      std::string arg = argv[i];
      auto eq = arg.find('=');
      // The argument must start with "/" and is split at its first "=".
      if (eq == std::string::npos || arg[0] != '/') throw std::runtime_error("bad generated file: " + arg);
      fs::path p = arg.substr(eq + 1);
      if (!fs::exists(p)) throw std::runtime_error("missing generated file " + p.string());
      files[arg.substr(0, eq)] = p;
    }

    std::vector<std::string> blobs, digests;
    std::vector<std::pair<std::string, uint64_t>> idx;
    for (auto& [key, path] : files) {
      std::string raw = slurp(path);
      size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
      // Falls back to a fixed margin when Brotli returns 0 for the bound.
      if (cap == 0) cap = raw.size() + 1024;
      std::string enc(cap, '\0');
      size_t enc_len = cap;
      if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                 reinterpret_cast<const uint8_t*>(raw.data()), &enc_len,
                                 reinterpret_cast<uint8_t*>(enc.data())))
        throw std::runtime_error("brotli failed on " + key);
      enc.resize(enc_len);
      blobs.push_back(std::move(enc));
      idx.emplace_back(key, raw.size());
      // Only keys ending ".js" get a digest. Sorting keeps the output the same whatever order the
      // files come in.
      if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) digests.push_back(script_digest(raw));
    }
    std::sort(digests.begin(), digests.end());

    // index size first, so offsets can be absolute
    uint64_t head = 8 + 4;
    for (auto& [key, _] : idx) head += 4 + key.size() + 24;
    head += 4;
    for (auto& d : digests) head += 4 + d.size();

    std::string out = "ZQAS0001";
    put(out, idx.size(), 4);
    // Offsets count from the start of the file, and blobs follow in the same key order as the
    // index.
    uint64_t off = head;
    for (size_t i = 0; i < idx.size(); ++i) {
      put(out, idx[i].first.size(), 4);
      out += idx[i].first;
      put(out, off, 8);
      put(out, blobs[i].size(), 8);
      put(out, idx[i].second, 8);
      off += blobs[i].size();
    }
    put(out, digests.size(), 4);
    for (auto& d : digests) {
      put(out, d.size(), 4);
      out += d;
    }
    for (auto& b : blobs) out += b;
    // Writing to a temporary file and renaming replaces the output in one step. A failed write
    // throws before the rename, leaving any previous output untouched.
    fs::path tmp = out_path;
    tmp += ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary);
      o.write(out.data(), std::streamsize(out.size()));
      if (!o) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out_path);
  } catch (const std::exception& e) {
    std::cerr << "mkassets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
