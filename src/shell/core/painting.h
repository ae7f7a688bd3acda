#pragma once
// Where the web process paints the page. WebKit paints on the GPU when it can; without a GPU
// its GPU painting runs on Mesa's software rasteriser, which compiles a shader program for
// every new kind of drawing the first time it is drawn. On a machine without a GPU that held
// the first frame of the launcher's page back by about 2 s, against a few hundred ms when
// Skia paints on the CPU. Compositing stays as it is either way (blur, fades and animations
// look the same); only the painting of the layers moves.
// Thread rules: none. Errors: a folder that cannot be read counts as holding no device.

#include <filesystem>

namespace zellwyn_launcher::shell {

// True when `dri_folder` (the system's is /dev/dri) holds a DRM render node ("renderD"
// and a number), the device WebKit's GPU painting runs on.
bool has_render_node(const std::filesystem::path& dri_folder);

}  // namespace zellwyn_launcher::shell
