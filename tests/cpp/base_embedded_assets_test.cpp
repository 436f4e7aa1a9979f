// The executable's own store holds every file of ui-dist byte for byte, plus the vendor files
// and vendor folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/assets.h"

namespace fs = std::filesystem;

namespace {

// Every file under `dir` is in the store under `prefix` and its path there, byte for byte;
// answers how many there are.
int expect_served(const AssetStore& store, const fs::path& dir, const std::string& prefix) {
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string key = prefix + fs::relative(e.path(), dir).generic_string();
    auto hit = store.lookup_exact(key);
    EXPECT_TRUE(hit) << key;
    if (!hit) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(hit->bytes, ss.str()) << key;
    ++files;
  }
  return files;
}

}  // namespace

TEST(EmbeddedAssets, EveryFrontEndFileIsServedUnchanged) {
  const AssetStore& store = AssetStore::embedded();
  EXPECT_GT(expect_served(store, fs::path(ZQ_SOURCE_DIR) / "ui-dist", "/"), 3);
  for (const char* key : {"/vendor/xlsx.full.min.js", "/vendor/pdfjs/pdf.min.js", "/vendor/pdfjs/pdf.worker.min.js",
                          "/vendor/qrcode.js", "/vendor/fontawesome/css/all.min.css", "/fonts/Inter.woff2",
                          "/fonts/Montserrat-ext.woff2", "/fonts/RobotoSlab.woff2"})
    EXPECT_TRUE(store.find(key)) << key;
  // Whole vendor folders: the PDF reader's character maps and standard fonts.
  fs::path pdfjs = fs::path(ZQ_SOURCE_DIR) / "node_modules/pdfjs-dist";
  EXPECT_GT(expect_served(store, pdfjs / "cmaps", "/vendor/pdfjs/cmaps/"), 100);
  EXPECT_GT(expect_served(store, pdfjs / "standard_fonts", "/vendor/pdfjs/standard_fonts/"), 10);
  EXPECT_EQ(store.lookup_page("/display.html?output=abc")->key,
            store.find("/display.html") ? "/display.html" : "/index.html");
}
