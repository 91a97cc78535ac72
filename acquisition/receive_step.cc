// The receive step, run by the reader thread about every 2 ms.
#include "app/form1.h"

int TForm1::Main() {
  if (Ser) receiver_.Step(*Ser, &Linea);
  return 0;
}
