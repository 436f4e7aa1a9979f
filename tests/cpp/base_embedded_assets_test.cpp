// The executable's own store holds every file of ui-dist byte for byte, plus the vendor files
// and vendor folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/assets.h"

namespace fs = std::filesystem;

TEST(EmbeddedAssets, EveryFrontEndFileIsServedUnchanged) {
  const AssetStore& store = AssetStore::embedded();
  fs::path ui = fs::path(ZQ_SOURCE_DIR) / "ui-dist";
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), ui).generic_string();
    auto hit = store.lookup_exact(key);
    ASSERT_TRUE(hit) << key;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(hit->bytes, ss.str()) << key;
    ++files;
  }
  EXPECT_GT(files, 3);
  for (const char* key : {"/vendor/xlsx.full.min.js", "/vendor/pdfjs/pdf.min.js", "/vendor/pdfjs/pdf.worker.min.js",
                          "/vendor/qrcode.js", "/vendor/fontawesome/css/all.min.css", "/fonts/Inter.woff2",
                          "/fonts/Montserrat-ext.woff2", "/fonts/RobotoSlab.woff2"})
    EXPECT_TRUE(store.find(key)) << key;
  // Whole vendor folders: the PDF reader's character maps and standard fonts, byte for byte.
  for (const char* dir : {"cmaps", "standard_fonts"}) {
    fs::path src = fs::path(ZQ_SOURCE_DIR) / "node_modules/pdfjs-dist" / dir;
    int n = 0;
    for (auto& e : fs::directory_iterator(src)) {
      if (!e.is_regular_file()) continue;
      std::string key = "/vendor/pdfjs/" + std::string(dir) + "/" + e.path().filename().string();
      auto hit = store.lookup_exact(key);
      ASSERT_TRUE(hit) << key;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      EXPECT_EQ(hit->bytes, ss.str()) << key;
      ++n;
    }
    EXPECT_GT(n, 10) << dir;
  }
  EXPECT_EQ(store.lookup_page("/display.html?output=abc")->key,
            store.find("/display.html") ? "/display.html" : "/index.html");
}
