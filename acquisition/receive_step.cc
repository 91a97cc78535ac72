// The receive step, run by the reader thread about every 2 ms.
#include "app/form1.h"
#include "app/texts.h"

int TForm1::Main() {
  if (Ser) receiver_.Step(*Ser, &Linea, texts::kErrorEscuchar);
  return 0;
}
