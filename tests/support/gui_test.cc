#include "tests/support/gui_test.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/form1.h"
#include "app/texts.h"
#include "toolkit/application.h"

namespace {

int warnings = 0;

void FailOnWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  // The level is a bit mask that can carry the fatal flag as well, hence a test by bits instead of
  // by equality.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
    ++warnings;
    ADD_FAILURE() << "GTK logged: " << (domain ? domain : "") << ": " << message;
  }
}

std::string ButtonText(GtkWidget* button) {
  const char* label = gtk_button_get_label(GTK_BUTTON(button));
  return label ? label : "";
}

}  // namespace

// Initialises GTK once for the test program; every test then runs on this,
// the UI thread.
class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int argc = 0;
    gtk_init(&argc, nullptr);
    g_log_set_default_handler(FailOnWarning, nullptr);
    for (const char* domain : {"Gtk", "Gdk", "GLib", "GLib-GObject", "Pango", "GdkPixbuf"}) {
      g_log_set_handler(domain,
                        GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL |
                                       G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
                        FailOnWarning, nullptr);
    }
  }
};

int GtkWarningCount() { return warnings; }

// googletest takes ownership and deletes the environment itself, so it has to come from new;
// registration must precede RUN_ALL_TESTS().
void RegisterGtkEnvironment() { ::testing::AddGlobalTestEnvironment(new GtkEnvironment); }

// The condition is checked before the clock, so one that already holds succeeds even with a
// timeout of 0. With no event pending, the loop sleeps 1 ms instead of spinning.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void PumpFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The extra second keeps PumpUntil()'s own timeout from ending the wait first: for 50 ms the
  // condition holds after 50, the timeout comes at 1050.
  PumpUntil([&] { return std::chrono::steady_clock::now() > deadline; }, ms + 1000);
}

DialogAnswerer::DialogAnswerer(std::function<int(const SeenDialog&)> answer)
    : answer_(std::move(answer)) {
  // The timer keeps a bare pointer to this object, so it must be removed before the object goes;
  // the destructor sees to that through Stop().
  source_ = g_timeout_add(20, reinterpret_cast<GSourceFunc>(&DialogAnswerer::Tick), this);
}

DialogAnswerer::~DialogAnswerer() { Stop(); }

void DialogAnswerer::Stop() {
  if (source_) g_source_remove(source_);
  // Zero marks the timer as removed, so the destructor's call after an explicit Stop() does
  // nothing.
  source_ = 0;
}

// With several message dialogs mapped, the last in GTK's list is returned. The list is freed here,
// but the widgets in it still belong to GTK.
GtkWidget* ShownMessageDialog() {
  GtkWidget* dialog = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(w)) dialog = w;
  }
  g_list_free(toplevels);
  return dialog;
}

// Runs every 20 ms and returns TRUE to stay installed for later dialogs. A dialog still mapped at
// the next tick is recorded and answered again.
int DialogAnswerer::Tick(void* arg) {
  auto* self = static_cast<DialogAnswerer*>(arg);
  GtkWidget* dialog = ShownMessageDialog();
  if (!dialog) return TRUE;

  SeenDialog seen;
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  seen.title = title ? title : "";
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  GtkMessageType type;
  // g_object_get() hands out copies of the strings, which is why both are freed below.
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, "message-type", &type, nullptr);
  seen.text = text ? text : "";
  seen.secondary = secondary ? secondary : "";
  g_free(text);
  g_free(secondary);
  seen.info_icon = type == GTK_MESSAGE_INFO;
  seen.error_icon = type == GTK_MESSAGE_ERROR;
  GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  // Buttons as the user sees them, left to right.
  std::vector<GtkWidget*> buttons;
  for (GList* l = children; l; l = l->next) buttons.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  std::sort(buttons.begin(), buttons.end(),
            [](GtkWidget* a, GtkWidget* b) { return a->allocation.x < b->allocation.x; });
  for (GtkWidget* button : buttons) {
    seen.buttons.push_back(ButtonText(button));
    if (gtk_widget_has_default(button)) {
      seen.default_response = gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), button);
    }
  }
  self->seen_.push_back(seen);
  // The record is stored before the answer runs, so seen() already includes this dialog inside the
  // callback.
  gtk_dialog_response(GTK_DIALOG(dialog), self->answer_(seen));
  return TRUE;
}

void ExpectStatusCaptionWholeAndCentred(const std::string& when) {
  PumpFor(50);
  gdk_display_sync(gdk_display_get_default());
  GtkWidget* box = Form1->L_CONEXION->widget();
  const std::string caption = Form1->L_CONEXION->Caption();
  const int width = box->allocation.width, height = box->allocation.height;
  const std::vector<unsigned> pixels = ScreenPixels(box, 0, 0, width, height);
  ASSERT_EQ(pixels.size(), size_t(width) * size_t(height)) << when;
  // The text is white, the box gray or green: a column shows text where a
  // pixel is well above the background in every channel.
  int first = -1, last = -1;
  for (int col = 0; col < width; ++col) {
    for (int row = 0; row < height; ++row) {
      const unsigned p = pixels[size_t(row) * size_t(width) + size_t(col)];
      if (std::min({p >> 16, (p >> 8) & 0xFF, p & 0xFF}) < 128 + 255 / 5) continue;
      if (first < 0) first = col;
      last = col;
    }
  }
  ASSERT_GE(first, 0) << when << ": no caption shows";
  // Whole: the ink in the box is as wide as the caption's own ink (its
  // faintest edge columns may fall under the threshold above). A font's
  // glyphs may reach the edges of their logical box, and the box is no
  // wider than the caption when the caption is what widens it.
  GtkWidget* text = gtk_bin_get_child(GTK_BIN(box));
  PangoRectangle ink;
  pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(text)), &ink, nullptr);
  EXPECT_GE(last - first + 1, ink.width - 2)
      << when << ": \"" << caption << "\" shows " << last - first + 1 << " px of its " << ink.width;
  const int left = first, right = width - 1 - last;
  // The first and last letters' ink may sit a pixel or two further in from
  // their logical box on one side than on the other.
  EXPECT_LE(std::abs(left - right), 3) << when << ": \"" << caption << "\" " << left
                                       << " px clear on the left, " << right << " on the right";
}

void FillLogToScroll() {
  Form1->Memo1->AppendLines(std::vector<std::string>(60, "Subiendo morro: 12.5 grados"));
  PumpFor(50);
}

void OpenForm1() { OpenForm1(ConnectTiming()); }

void OpenForm1(const ConnectTiming& timing, const std::string& dev_root) {
  App().SetTitle(texts::kTitulo);
  App().SetScaled(true);
  Form1 = new TForm1(timing, dev_root);
  Form1->Show();
  PumpUntil([] { return gtk_widget_get_mapped(Form1->widget()); });
  PumpFor(50);
}

// The readers stop while the form still exists, and the other globals are reset after it is
// deleted, so its destructor still finds them as they were.
void CloseForm1() {
  Form1->StopReaders();
  delete Form1;
  Form1 = nullptr;
  Ser.reset();
  Hilo1 = ThreadRef();
  Linea.clear();
}
