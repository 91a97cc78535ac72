// Renders the application icon to PNG files, one per size, for the desktop's
// icon theme: render_icon <output dir>, writing
// <dir>/<size>x<size>/apps/giroscopio.png as the hicolor theme lays them out.
#include <cairo.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_icon <output dir>\n");
    return 1;
  }
  const std::string root = argv[1];
  mkdir(root.c_str(), 0755);
  std::vector<SurfacePtr> images = AppIconImages();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string size = std::to_string(kAppIconSizes[i]);
    const std::string dir = root + "/" + size + "x" + size + "/apps";
    mkdir((root + "/" + size + "x" + size).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    const std::string file = dir + "/giroscopio.png";
    if (cairo_surface_write_to_png(images[i].get(), file.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "render_icon: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
