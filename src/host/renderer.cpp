// Workaround: WebKitGTK's DMA-BUF renderer is switched off unless the user chose otherwise.
//
// The fault: with the DMA-BUF renderer (the default since WebKitGTK 2.42) web views stay blank
// or the web process fails to start on graphics stacks without a usable GBM device: Xvfb and
// other X servers without DRI3, virtual machines, and the proprietary NVIDIA driver. A blank
// stage screen is the worst fault this program can have, so every run uses the shared-memory
// path unless WEBKIT_DISABLE_DMABUF_RENDERER is already set (a user may set it to 0).
// When it can go: once the WebKitGTK we run on falls back by itself where no GBM device is
// usable; check the window tests under Xvfb and one machine with the NVIDIA driver without it.
#include <cstdlib>

#include "host/native.h"

namespace host {

void avoid_dmabuf_renderer() {
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

}  // namespace host
