// The display update: the latest line becomes the attitude picture and two
// log lines. It runs on the UI thread while the reader thread waits, so
// Linea cannot change under it.
#include "acquisition/hilo.h"
#include "app/form1.h"
#include "display/status_update.h"

void THilo::ShowStatus() {
  const StatusUpdate update = InterpretLinea(Linea);
  if (update.has_reading) {
    // The picture is kept off-screen and painted on every expose, so it
    // needs no event processing here, and no handler can run in the middle
    // of an update.
    Form1->Memo1->Append(update.pitch_line);
    Form1->Memo1->Append(update.roll_line);
    Form1->PaintBox1->Draw([&update](cairo_t* cr, int width, int height) {
      PaintAttitude(cr, width, height, update.reading);
    });
  }
  Linea.clear();
}
