// The main window and the program-wide state the rest of the program shares.
//
// TForm1's methods are defined next to the feature they serve:
//   app/form1.cc                 the window's making and end, "Limpiar Logs", "Salir",
//                                the ports offered in the port field
//   serial/connection.cc         "Conectar" and its steps (ConnectionFieldsNow, OpenPort,
//                                WatchPort, ShowOpenFailure, StartReader), "Desconectar",
//                                the status label and buttons, the watch over the port
//                                (WatchLink, ShowLinkChange, ShowSharedPort), WindowGone,
//                                StopReaders
//   acquisition/receive_step.cc  Main, the receive step run by the reader thread
//   display/show_status.cc       the display update (UpdateDisplay, for THilo::ShowStatus)
// The program-wide variables and RunProgram, below the class, are in app/form1.cc.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acquisition/line_receiver.h"
#include "serial/connection.h"
#include "serial/link_watch.h"
#include "serial/port_users.h"
#include "serial/serial_port.h"
#include "serial/shared_port.h"
#include "toolkit/controls.h"
#include "toolkit/thread.h"
#include "toolkit/timer.h"

// What the reader's watch over the port found, for the window to show.
struct LinkNews {
  LinkWatch::Event change = LinkWatch::Event::kNone;
  // Other programs with the port open, named when the lines stopped.
  std::vector<PortUser> taking_lines;
  bool any() const { return change != LinkWatch::Event::kNone || !taking_lines.empty(); }
};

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
  // lets go of the port and opens it again once the device is back; and,
  // when the lines stop, looks for other programs taking them. No GTK.
  LinkNews WatchLink();
  // On the UI thread: shows what WatchLink() reported.
  void ShowLinkChange(const LinkNews& news);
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
  // The steps of "Conectar": the fields as they stand; the old reader and
  // port gone, the new port opened and configured (false, with the errno
  // of the failing step in `*error`, when it could not be); the watch over
  // the port opened, `others` being the other programs holding it; the
  // box of a failed open; the reader thread, started whatever happened.
  ConnectionFields ConnectionFieldsNow() const;
  bool OpenPort(const ConnectRequest& request, int* error);
  void WatchPort(const ConnectRequest& request, const std::vector<PortUser>& others);
  void ShowOpenFailure(const ConnectRequest& request, int error);
  void StartReader();
  // Names `others`, the other programs with the port open, in the log and
  // to a screen reader wherever the focus is; `lines_stopped` when no line
  // has come for a while.
  void ShowSharedPort(const std::vector<PortUser>& others, bool lines_stopped);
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
  // Watch the port of a successful "Conectar" while its reader runs: for a
  // lost board, and for lines that stop while another program has the port.
  LinkWatch link_watch_;
  SharedPortWatch shared_watch_;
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
