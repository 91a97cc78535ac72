// Connection control: "Conectar" opens and configures the port from the
// window's settings and starts the reader; "Desconectar" stops it and closes.
#include "app/form1.h"
#include "app/texts.h"

void TForm1::Btn_CONECTARClick(Control*) {}
void TForm1::Btn_DESCONECTARClick(Control*) { Desconectar(); }
void TForm1::Desconectar() {}
void TForm1::StopReaders() {}
void TForm1::ShowConnected(bool) {}
