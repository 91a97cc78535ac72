// The main window and the program-wide state the rest of the program shares.
//
// TForm1's methods are defined next to the feature they serve:
//   app/form1.cc                 the window's making and end, "Limpiar Logs", "Salir",
//                                the ports offered in the port field
//   serial/connection.cc         "Conectar", "Desconectar", the status label and buttons,
//                                StopReaders
//   acquisition/receive_step.cc  Main, the receive step run by the reader thread
//   display/show_status.cc       the display update (UpdateDisplay, for THilo::ShowStatus)
// The program-wide variables and RunProgram, below the class, are in app/form1.cc.
#pragma once

#include <memory>
#include <string>

#include "acquisition/line_receiver.h"
#include "serial/connection.h"
#include "serial/link_watch.h"
#include "serial/serial_port.h"
#include "toolkit/controls.h"
#include "toolkit/thread.h"
#include "toolkit/timer.h"

class TForm1 : public Window {
 public:
  // `dev_root` is where the serial ports are looked for ("/dev" on the
  // machine; a test gives a folder of its own).
  explicit TForm1(ConnectTiming timing = ConnectTiming(), std::string dev_root = "/dev");
  ~TForm1();

  // Connection control.
  void Btn_CONECTARClick(Control* Sender);
  void Btn_DESCONECTARClick(Control* Sender);
  void Desconectar();
  // The receive step, run by the reader thread.
  int Main();
  // After each receive step, on the reader thread: notices a lost board,
  // lets go of the port and opens it again once the device is back. No GTK.
  LinkWatch::Event WatchLink();
  // On the UI thread: shows what WatchLink() reported.
  void ShowLinkChange(LinkWatch::Event change);
  // This window's own buttons.
  void Btn_LIMPIARClick(Control* Sender);
  void Btn_SALIRClick(Control* Sender);

  // Stops the reader thread, if one runs, and waits until it has ended;
  // run before the window goes.
  void StopReaders();

  Memo* Memo1;
  Edit* E_PUERTO;
  Label* Label3;
  Label* Label4;
  Label* Label5;
  ComboBox* E_VELOCIDAD;
  Label* Label6;
  Edit* E_BITS;
  ComboBox* E_PARIDAD;
  Label* Label7;
  Label* Label8;
  ComboBox* E_BITSPARADA;
  CheckBox* E_CONTROLSOFTWARE;
  CheckBox* E_CONTROLHARDWARE;
  Button* Btn_CONECTAR;
  Button* Btn_DESCONECTAR;
  Label* L_CONEXION;
  Button* Btn_SALIR;
  Button* Btn_LIMPIAR;
  PaintBox* PaintBox1;

 private:
  // Tells screen readers what each control is (names, labels, roles).
  void DescribeForScreenReaders();
  // Shows the connected or disconnected look on the status label; a screen
  // reader announces the change with `why` (empty for a change the user
  // asked for).
  void ShowConnected(bool connected, const std::string& why = "");
  // The window was destroyed by someone else (another X client): the
  // program ends as with "Salir", the port closed before the widgets go.
  void WindowGone();
  // Enables "Desconectar" and disables "Conectar" when `connected`, the
  // other way round when not; the keyboard focus follows.
  void EnableButtons(bool connected);
  // Offers the serial ports present now in the port field.
  void OfferPortsPresent();

  // The status label's looks: white text on green or on gray.
  static constexpr Rgb kFondoConectado{0, 128, 0};
  static constexpr Rgb kFondoDesconectado{128, 128, 128};
  static constexpr Rgb kTextoEstado{255, 255, 255};

  // Assembles the bytes of the current port into lines.
  LineReceiver receiver_;
  // The waits of "Conectar".
  ConnectTiming timing_;
  // Watches the port of a successful "Conectar" while its reader runs.
  LinkWatch link_watch_;
  // Where the serial ports are, and the timer that looks for them again
  // every second, so that a board just plugged in is offered.
  std::string dev_root_;
  std::unique_ptr<RepeatingTimer> port_refresh_;
};

// The main window, from start-up until the program ends.
extern TForm1* Form1;
// The serial port of the latest "Conectar"; null before the first one.
extern std::unique_ptr<SerialPort> Ser;
// The current reader thread; empty before the first "Conectar".
extern ThreadRef Hilo1;
// The latest cleaned line: written by the receive step on the reader thread,
// read and emptied by the display update on the UI thread while the reader
// waits for it, so the two never touch it at once.
extern std::string Linea;

// The whole program: start-up, event loop, shutdown. Returns the exit status.
int RunProgram(int argc, char** argv, ConnectTiming timing = ConnectTiming());
