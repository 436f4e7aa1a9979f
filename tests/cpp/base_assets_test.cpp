// The asset store: the lookup rules of the web views and the server, and the embedded store.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/assets.h"

namespace fs = std::filesystem;

namespace {

// Reads a file as raw bytes, so embedded zeros survive.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Built once per process. The mkassets tool packs the fixture ui folder into a blob in the build
// directory, the blob is read back and parsed, and every test shares the resulting store through
// these function-local statics.
const AssetStore& fixture_store() {
  static const std::string blob = [] {
    std::string out = std::string(ZQ_BINARY_DIR) + "/assets_fixture.bin";
    std::string cmd = std::string(ZQ_BINARY_DIR) + "/mkassets " + out + " " + ZQ_SOURCE_DIR +
                      "/tests/fixtures/assets/ui /dev/null " + ZQ_SOURCE_DIR;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return slurp(out);
  }();
  static const AssetStore store = AssetStore::parse(blob);
  return store;
}

// These cases show how lookup_page resolves a path. It drops the query and any trailing slash, and
// maps "" and "/" to /index.html. It matches the exact key, or the key plus ".html", or plus
// "/index.html". Anything else, including traversal paths and wrong letter case, falls back to
// /index.html.
TEST(AssetLookup, PageRulesOfTheWebViews) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/a.html", "/a.html"},
      {"/a", "/a.html"},                 // ".html" appended
      {"/a/", "/a.html"},                // trailing "/" dropped first
      {"/dir", "/dir/index.html"},       // "/index.html" appended
      {"/a.html?output=x%20y", "/a.html"},  // the query is not part of the key
      {"/css/x.css", "/css/x.css"},
      {"/css/", "/index.html"},
      {"/nope.js", "/index.html"},       // unknown keys end at the desk page
      {"/../../etc/passwd", "/index.html"},
      {"/A.HTML", "/index.html"},        // letter case is exact
  };
  for (auto& c : cases) {
    auto hit = fixture_store().lookup_page(c.path);
    ASSERT_TRUE(hit) << c.path;
    EXPECT_EQ(hit->key, c.key) << c.path;
  }
  auto js = fixture_store().lookup_page("/js/y.js");
  EXPECT_EQ(js->mime, "text/javascript");
  EXPECT_EQ(js->bytes, slurp(fs::path(ZQ_SOURCE_DIR) / "tests/fixtures/assets/ui/js/y.js"));
  EXPECT_EQ(fixture_store().lookup_page("/css/x.css")->mime, "text/css");
}

// lookup_exact finds only keys exactly as stored: it adds no suffix, has no fallback, and needs
// the leading slash.
TEST(AssetLookup, ServerLookupHasNoFallback) {
  EXPECT_TRUE(fixture_store().lookup_exact("/a.html"));
  EXPECT_FALSE(fixture_store().lookup_exact("/a"));
  EXPECT_FALSE(fixture_store().lookup_exact("/nope"));
  EXPECT_FALSE(fixture_store().lookup_exact("a.html"));
}

// Builds CSP-style 'sha256-…' tokens. The base64 of a 32-byte digest is 44 characters, and adding
// the quotes and "sha256-" gives 53. The expected list is sorted to match the order of
// script_digests.
TEST(AssetLookup, ScriptDigestsAreSortedOverLineFeedText) {
  auto digest = [](const std::string& text) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, md, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
  };
  std::vector<std::string> want = {digest("var a = 1;\nvar b = 2;\n"), digest("var z;\n")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(fixture_store().script_digests(), want);
  for (auto& d : want) EXPECT_EQ(d.size(), 53u);
}

// Both plain garbage and the first 20 bytes of a real blob make parse throw runtime_error.
TEST(AssetLookup, DamagedBlobIsRefused) {
  EXPECT_THROW(AssetStore::parse("not a store"), std::runtime_error);
  std::string blob = slurp(std::string(ZQ_BINARY_DIR) + "/assets_fixture.bin");
  EXPECT_THROW(AssetStore::parse(blob.substr(0, 20)), std::runtime_error);
}

}  // namespace
