// The display update: the latest line becomes the attitude picture and two
// log lines. It runs on the UI thread while the reader thread waits, so
// Linea cannot change under it.
#include "display/show_status.h"

#include "acquisition/hilo.h"
#include "app/form1.h"
#include "app/texts.h"
#include "display/display_update.h"
#include "toolkit/accessibility.h"

void UpdateDisplay(TForm1& form, std::string& linea) {
  const DisplayUpdate update = DisplayUpdateFor(linea, texts::kPalabrasRegistro);
  if (update.has_reading) {
    // The picture is kept off-screen and painted on every expose, so it
    // needs no event processing here, and no handler can run in the middle
    // of an update.
    // Both lines in one change, so that a screen reader speaks both.
    form.Memo1->AppendLines({update.pitch_line, update.roll_line});
    form.PaintBox1->Draw([&update](cairo_t* cr, int width, int height) {
      PaintAttitude(cr, width, height, update.reading);
    });
    SetPictureDescription(*form.PaintBox1, update.picture_description);
  }
  linea.clear();
}

void THilo::ShowStatus() { UpdateDisplay(*Form1, Linea); }
