#pragma once
// The media folder over plain HTTP on 127.0.0.1, for <video> and <audio>: the web view's player
// does not play from a custom scheme, and it takes a cut answer as the whole file. Paths are
// "/" + a per-process key of 128 random bits (hex) + "/" + the encoded media name; the answers
// follow the zqmedia rules except that none is cut: a range is sent to its end, in slices of at
// most 4 MiB read one after another.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class LoopbackListener;

class MediaListener {
 public:
  using DataDir = std::function<std::optional<std::filesystem::path>()>;
  MediaListener(boost::asio::io_context& io, DataDir data_dir);
  ~MediaListener();

  // Binds an ephemeral port on 127.0.0.1 and starts accepting; answers the failure's text or "".
  std::string open();
  void close();

  uint16_t port() const;
  const std::string& key() const;
  // "http://127.0.0.1:PORT/KEY/", empty until open() succeeded.
  std::string base() const;

 private:
  std::shared_ptr<LoopbackListener> listener_;
};
