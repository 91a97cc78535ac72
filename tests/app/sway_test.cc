// The window under sway, a tiling Wayland compositor, through XWayland (the
// ctest entries start it headless with tools/with-sway.sh, on outputs of
// several sizes and scales). A window of fixed size floats at its own size
// instead of being tiled, and keeps repainting while it is connected, also
// where the output is smaller than the window. What the compositor shows is
// read from its output with grim, what it did with the window from its
// layout tree (swaymsg -t get_tree).
#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <json-glib/json-glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/form1.h"
#include "app/texts.h"
#include "display/attitude_picture.h"
#include "serial/connection.h"
#include "tests/app/x11_probe.h"
#include "tests/support/gui_test.h"
#include "tests/support/pty_pair.h"
#include "tests/support/streaming_board.h"
#include "toolkit/application.h"

namespace {

constexpr unsigned kGreen = 0x008000, kBlue = PixelOf(kPitchBarColour);

// The standard output of `argv`, or "" (with a test failure) when it fails.
std::string Run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                nullptr, &out, &err, &status, &error);
  std::string result;
  if (!ran) {
    ADD_FAILURE() << argv[0] << ": " << error->message;
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr)) {
    ADD_FAILURE() << argv[0] << " failed: " << err;
  } else {
    result = out;
  }
  g_free(out);
  g_free(err);
  return result;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

Rect RectOf(JsonObject* node, const char* member) {
  JsonObject* r = json_object_get_object_member(node, member);
  return {int(json_object_get_int_member(r, "x")), int(json_object_get_int_member(r, "y")),
          int(json_object_get_int_member(r, "width")),
          int(json_object_get_int_member(r, "height"))};
}

// What sway's layout tree says about one X window.
struct SwayView {
  bool found = false;
  std::string type;  // "con" when tiled, "floating_con" when floating
  Rect content;      // where its contents are drawn, in the output's logical pixels
};

void FindView(JsonObject* node, unsigned long xid, SwayView* view) {
  if (json_object_has_member(node, "window") && !json_object_get_null_member(node, "window") &&
      static_cast<unsigned long>(json_object_get_int_member(node, "window")) == xid) {
    view->found = true;
    view->type = json_object_get_string_member(node, "type");
    const Rect outer = RectOf(node, "rect");
    const Rect inner = RectOf(node, "window_rect");
    view->content = {outer.x + inner.x, outer.y + inner.y, inner.width, inner.height};
    return;
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (!json_object_has_member(node, list)) continue;
    JsonArray* children = json_object_get_array_member(node, list);
    for (guint i = 0; i < json_array_get_length(children); ++i) {
      FindView(json_array_get_object_element(children, i), xid, view);
    }
  }
}

SwayView ViewOf(unsigned long xid) {
  SwayView view;
  const std::string tree = Run({"swaymsg", "-r", "-t", "get_tree"});
  JsonParser* parser = json_parser_new();
  if (json_parser_load_from_data(parser, tree.c_str(), -1, nullptr)) {
    FindView(json_node_get_object(json_parser_get_root(parser)), xid, &view);
  }
  g_object_unref(parser);
  return view;
}

// The output as the compositor shows it, taken with grim; its pixels are
// the output's, the logical ones times the scale.
class OutputShot {
 public:
  OutputShot() {
    char path[] = "/tmp/sway-shot-XXXXXX";
    const int fd = g_mkstemp(path);
    close(fd);
    Run({"grim", "-t", "png", path});
    image_ = cairo_image_surface_create_from_png(path);
    unlink(path);
  }
  ~OutputShot() { cairo_surface_destroy(image_); }
  bool ok() const { return cairo_surface_status(image_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(image_); }
  // The pixel at logical (x, y) of an output `logical_width` wide, as 0xRRGGBB.
  unsigned Pixel(int x, int y, int logical_width) const {
    const double scale = double(width()) / logical_width;
    const int px = int((x + 0.5) * scale), py = int((y + 0.5) * scale);
    const auto* row =
        cairo_image_surface_get_data(image_) + py * cairo_image_surface_get_stride(image_);
    return reinterpret_cast<const uint32_t*>(row)[px] & 0xFFFFFF;
  }

 private:
  cairo_surface_t* image_ = nullptr;
};

// The logical size of the output the window is on.
GdkRectangle Output() {
  GdkRectangle area;
  gdk_screen_get_monitor_geometry(gdk_screen_get_default(), 0, &area);
  return area;
}

TEST(Sway, TheWindowFloatsAtItsOwnSizeAndRepaintsWhileConnected) {
  ASSERT_NE(std::getenv("SWAYSOCK"), nullptr) << "run through tools/with-sway.sh (ctest does)";
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  OpenForm1(ConnectTiming{25, 100});
  const unsigned long xid = XidOf(Form1->widget());
  SwayView view;
  ASSERT_TRUE(PumpUntil([&] { return (view = ViewOf(xid)).found; }, 10000))
      << "sway does not show the window, which X has mapped";
  PumpFor(300);
  view = ViewOf(xid);

  // Floating at its own size, as far as the output holds it.
  GtkRequisition size;
  gtk_widget_size_request(Form1->widget(), &size);
  const int output_width = Output().width;
  EXPECT_EQ(view.type, "floating_con");
  EXPECT_EQ(view.content.width, std::min(size.width, output_width));
  EXPECT_EQ(view.content.height, std::min(size.height, Output().height));
  EXPECT_EQ(Form1->widget()->allocation.width, view.content.width);
  EXPECT_EQ(Form1->widget()->allocation.height, view.content.height);

  // Connected and reading: the status label turns green and the picture
  // shows the reading, on the X server and on the output.
  StreamingBoard board(pty);
  Form1->E_PUERTO->SetText(pty.slave_path());
  gtk_button_clicked(GTK_BUTTON(Form1->Btn_CONECTAR->widget()));
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  ASSERT_TRUE(PumpUntil(
      [] { return Form1->Memo1->Text().find("Subiendo morro: 12.5 grados") != std::string::npos; },
      5000));
  GtkWidget* label = Form1->L_CONEXION->widget();
  GtkWidget* picture = Form1->PaintBox1->widget();
  // 12.50: the pitch bar 12 px above the picture's centre (168, 140).
  const int bar_x = 168 + 20, bar_y = 128;
  EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(label, 1, 1) == kGreen; }, 10000))
      << "the status label was not repainted on the X server";
  EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(picture, bar_x, bar_y) == kBlue; }, 10000))
      << "the picture was not repainted on the X server";

  // The parts of both that lie on the output.
  view = ViewOf(xid);
  auto on_output = [&](GtkWidget* w, int x, int y) {
    return std::pair<int, int>(view.content.x + w->allocation.x + x,
                               view.content.y + w->allocation.y + y);
  };
  const auto [label_x, label_y] = on_output(label, 2, 2);
  const auto [picture_x, picture_y] = on_output(picture, bar_x, bar_y);
  bool label_shown = false, picture_shown = false;
  PumpUntil(
      [&] {
        OutputShot shot;
        if (!shot.ok()) return false;
        label_shown = shot.Pixel(label_x, label_y, output_width) == kGreen;
        picture_shown = shot.Pixel(picture_x, picture_y, output_width) == kBlue;
        return label_shown && picture_shown;
      },
      10000);
  EXPECT_TRUE(label_shown) << "the output does not show the status label green at " << label_x
                           << "," << label_y;
  EXPECT_TRUE(picture_shown) << "the output does not show the pitch bar at " << picture_x << ","
                             << picture_y;
  gtk_button_clicked(GTK_BUTTON(Form1->Btn_DESCONECTAR->widget()));
  CloseForm1();
}

}  // namespace
