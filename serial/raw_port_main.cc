// giroscopio-puerto-crudo PORT: makes a board's serial port raw as it
// appears; the package's udev rule runs it before any user may open the
// port. A port just plugged in echoes by default, and whatever the board
// sent before a program's own raw settings went straight back to it; the
// driver keeps these settings until the port is plugged in again.
#include <stdio.h>
#include <string.h>

#include "serial/raw_port_texts.h"
#include "serial/serial_port.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "%s\n", raw_port_texts::kUso);
    return 2;
  }
  int error = 0;
  if (MakePortRaw(argv[1], &error)) return 0;
  fprintf(stderr, "%s: %s: %s\n", raw_port_texts::kNombre, argv[1], strerror(error));
  return 1;
}
