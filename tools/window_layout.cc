// Prints where the program's window puts its controls on this display, for
// the scripts that drive the program with clicks (bench/, tools/): they read
// the title, the window's size and each control's place from here instead
// of keeping copies, which the theme, the font and the resolution would
// make wrong. The window is built by the program's own code, shown until it
// is laid out, and closed again.
//
// Output, one line each, in pixels of the window's client area:
//   title TEXT
//   window WIDTH HEIGHT
//   NAME LEFT TOP WIDTH HEIGHT     (E_PUERTO, Btn_CONECTAR, ... Btn_SALIR)
//   Memo1_text LEFT TOP WIDTH HEIGHT   the log's text, inside its frame and
//                                      scroll bars
#include <gtk/gtk.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "app/texts.h"
#include "toolkit/application.h"
#include "toolkit/ui_thread.h"

namespace {

// Lets GTK run until the window is mapped and laid out; false when that has
// not happened after a generous number of rounds.
bool WaitUntilLaidOut(GtkWidget* window) {
  for (int round = 0; round < 2000; ++round) {
    while (gtk_events_pending()) gtk_main_iteration();
    if (gtk_widget_get_mapped(window) && window->allocation.width > 1) return true;
    g_usleep(5000);
  }
  return false;
}

void PrintWidget(const char* name, GtkWidget* widget, GtkWidget* window) {
  int left = 0, top = 0;
  gtk_widget_translate_coordinates(widget, window, 0, 0, &left, &top);
  std::printf("%s %d %d %d %d\n", name, left, top, widget->allocation.width,
              widget->allocation.height);
}

}  // namespace

int main(int argc, char** argv) {
  // As RunProgram starts the program, so that the window is laid out alike.
  App().Init(&argc, &argv);
  SetUiThread();
  App().SetTitle(texts::kTitulo);
  App().SetScaled(true);
  TForm1 form;
  form.Show();
  GtkWidget* window = form.widget();
  if (!WaitUntilLaidOut(window)) {
    std::fprintf(stderr, "window_layout: the window was never laid out\n");
    return 1;
  }
  std::printf("title %s\n", texts::kTitulo);
  std::printf("window %d %d\n", window->allocation.width, window->allocation.height);
  const std::vector<std::pair<const char*, Control*>> controls = {
      {"E_PUERTO", form.E_PUERTO},
      {"E_VELOCIDAD", form.E_VELOCIDAD},
      {"E_BITS", form.E_BITS},
      {"E_PARIDAD", form.E_PARIDAD},
      {"E_BITSPARADA", form.E_BITSPARADA},
      {"Btn_CONECTAR", form.Btn_CONECTAR},
      {"Btn_DESCONECTAR", form.Btn_DESCONECTAR},
      {"L_CONEXION", form.L_CONEXION},
      {"Btn_SALIR", form.Btn_SALIR},
      {"Btn_LIMPIAR", form.Btn_LIMPIAR},
      {"Memo1", form.Memo1},
      {"PaintBox1", form.PaintBox1},
  };
  for (const auto& [name, control] : controls) PrintWidget(name, control->widget(), window);
  PrintWidget("Memo1_text", form.Memo1->text_view(), window);
  return 0;
}
