#include <string_view>

extern "C" const char zq_assets_start[];
extern "C" const char zq_assets_end[];

// Strong definition over the weak default in base: this executable carries its front end.
std::string_view embedded_asset_blob() {
  return std::string_view(zq_assets_start, size_t(zq_assets_end - zq_assets_start));
}
