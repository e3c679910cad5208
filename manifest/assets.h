// The embedded front-end: every file of the built web folder under its path ("/index.html",
// "/assets/index-abc.js"), with its bytes and MIME type. The table is generated at build time
// and sorted by path; the bytes live in the program's read-only data for its whole life.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavlin::manifest {

struct Asset {
  std::string_view path;  // leading "/"
  std::string_view mime;  // e.g. "text/javascript"
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

class AssetMap {
 public:
  AssetMap() = default;
  // `assets` must be sorted by path and outlive the map.
  AssetMap(const Asset* assets, std::size_t count) : assets_(assets), count_(count) {}

  // Exact lookup of a path with its leading "/"; null when absent.
  const Asset* find(std::string_view path) const;
  std::size_t size() const { return count_; }
  const Asset* begin() const { return assets_; }
  const Asset* end() const { return assets_ + count_; }

 private:
  const Asset* assets_ = nullptr;
  std::size_t count_ = 0;
};

// The built front-end, defined by the generated source linked into the app.
AssetMap embedded_assets();

}  // namespace tavlin::manifest
