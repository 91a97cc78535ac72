// Connection control: "Conectar" opens and configures the port from the
// window's settings and starts the reader; "Desconectar" stops the reader,
// closes the port and restores the disconnected look.
#include "serial/connection.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "acquisition/hilo.h"
#include "app/form1.h"
#include "app/texts.h"
#include "serial/integer_text.h"
#include "serial/open_failure.h"
#include "toolkit/accessibility.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace {

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Where the system names USB serial adapters after their make and serial
// number: the same board keeps its name there, whatever ttyUSB it gets.
constexpr char kSerialById[] = "/dev/serial/by-id";

// Opens `port` on `path` and configures it with `settings`, with the waits
// of `timing` after each. False when either fails, with the errno of the
// step that failed in `*error`; the port is then closed, so that it is
// neither read nor drawn while the label says "DESCONECTADO".
bool OpenAndConfigure(SerialPort& port, const std::string& path, const LineSettings& settings,
                      const ConnectTiming& timing, int* error) {
  // The port never creates lock files, so there is none to switch off.
  if (!port.Open(path)) {
    *error = port.last_error();
    return false;
  }
  Wait(timing.settle_ms);
  if (!port.Configure(settings)) {
    *error = port.last_error();  // before closing, which may fail too
    port.CloseAndRelease();
    return false;
  }
  Wait(timing.board_reset_ms);
  return true;
}

}  // namespace

std::string TrimDevicePath(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

int32_t IntegerFromText(std::string_view text) {
  int32_t value = 0;
  if (!ParseIntegerText(text, &value)) throw std::runtime_error(InvalidIntegerMessage(text));
  return value;
}

std::string RefusalText(Refusal refusal, const LineSettings& settings) {
  const std::string not_taken = texts::kNoAdmite;
  switch (refusal) {
    case Refusal::kNone:
      return "";
    case Refusal::kNoSpeed:
      return texts::kSinVelocidad;
    case Refusal::kSpeed:
      return not_taken + std::to_string(settings.baud) + texts::kBitsPorSegundo;
    case Refusal::kDataBits:
      // What was asked for: anything outside 5 to 8 asks for 8.
      return not_taken +
             std::to_string(settings.data_bits >= 5 && settings.data_bits <= 8 ? settings.data_bits
                                                                               : 8) +
             texts::kBitsDeDatos;
    case Refusal::kParity:
      switch (settings.parity) {
        case 'O':
          return not_taken + texts::kParidadImpar;
        case 'E':
          return not_taken + texts::kParidadPar;
        case 'M':
          return not_taken + texts::kParidadMarca;
        case 'S':
          return not_taken + texts::kParidadEspacio;
        default:
          return not_taken + texts::kSinParidad;
      }
    case Refusal::kStopBits:
      return not_taken + (settings.stop_bits_code == 1 || settings.stop_bits_code == 2
                              ? texts::kDosBitsParada
                              : texts::kUnBitParada);
    case Refusal::kSoftwareFlow:
      return not_taken +
             (settings.software_flow ? texts::kConFlujoSoftware : texts::kSinFlujoSoftware);
    case Refusal::kHardwareFlow:
      return not_taken +
             (settings.hardware_flow ? texts::kConFlujoHardware : texts::kSinFlujoHardware);
    case Refusal::kRawMode:
      return not_taken + texts::kModoCrudo;
  }
  return "";
}

int StopBitsCode(std::string_view text, int fallback) {
  if (text == "1") return 0;
  if (text == "1.5") return 1;
  if (text == "2") return 2;
  return fallback;
}

void TForm1::ShowConnected(bool connected, const std::string& why) {
  // Before the caption, whose change sends the news.
  SetStatusDetail(*L_CONEXION, why);
  L_CONEXION->SetCaption(connected ? texts::kConectado : texts::kDesconectado);
  L_CONEXION->SetColors(connected ? kFondoConectado : kFondoDesconectado, kTextoEstado);
}

void TForm1::EnableButtons(bool connected) {
  Button* going = connected ? Btn_CONECTAR : Btn_DESCONECTAR;
  Button* coming = connected ? Btn_DESCONECTAR : Btn_CONECTAR;
  // A disabled button drops the focus, and GTK leaves it nowhere: the next
  // Tab would start again from the window's first control, and a screen
  // reader would say nothing. So the button that goes grey hands the focus
  // it had to the one that comes on.
  const bool had_focus = going->HasFocus();
  going->SetEnabled(false);
  coming->SetEnabled(true);
  if (had_focus) coming->TakeFocus();
}

void TForm1::Btn_CONECTARClick(Control*) {
  // Settings first: a conversion error stops here, before anything is made.
  const std::string path = TrimDevicePath(E_PUERTO->Text());
  LineSettings settings;
  settings.baud = IntegerFromText(E_VELOCIDAD->Text());
  // Only the low 8 bits of the typed number are used: 264 gives 8 data
  // bits. The port takes anything outside 5 to 8 as 8.
  settings.data_bits = IntegerFromText(E_BITS->Text()) & 0xFF;
  const std::string parity = E_PARIDAD->Text();
  settings.parity = parity.empty() ? '\0' : parity[0];
  settings.stop_bits_code = StopBitsCode(E_BITSPARADA->Text(), settings.stop_bits_code);
  settings.software_flow = E_CONTROLSOFTWARE->Checked();
  settings.hardware_flow = E_CONTROLHARDWARE->Checked();

  // A reader left running by an earlier failed attempt goes first, with its
  // port: only one reader ever uses Ser and Linea, and none pile up.
  StopReaders();
  if (Ser) Ser->CloseAndRelease();
  // A line the stopped reader left unshown belongs to the old connection.
  Linea.clear();

  Ser = std::make_unique<SerialPort>();
  receiver_.Reset();
  link_watch_.Stop();
  Memo1->Append(texts::kConectando);
  int error = 0;
  if (OpenAndConfigure(*Ser, path, settings, timing_, &error)) {
    // A lost board is looked for under the name it will come back with,
    // then under the name typed.
    const std::string stable = StableDevicePath(path, kSerialById);
    link_watch_.Start(
        stable == path ? std::vector<std::string>{path} : std::vector<std::string>{stable, path},
        settings);
    ShowConnected(true);
    EnableButtons(true);
    Memo1->Append(texts::kConexionEstablecida);
  } else {
    ShowConnected(false);
    // Below the message: why, in the user's language, and what to do; for
    // a setting the device did not take, which one.
    const Refusal refusal = Ser->refusal();
    ShowMessage(texts::kErrorAbrir,
                refusal != Refusal::kNone
                    ? RefusalText(refusal, settings)
                    : OpenFailureText(ExamineOpenFailure(error, path, dev_root_),
                                      texts::kPalabrasFalloApertura));
  }

  // A failed attempt starts its reader too; a closed port never has bytes
  // waiting, so it reads nothing. Besides the settings above, only this
  // step throws ("Failed to create new thread", for the standard error
  // dialog): the port's calls report failure through their results.
  auto* hilo = new THilo(true);
  Hilo1 = hilo->Ref();
  hilo->Start();
  App().ProcessMessages();
}

void TForm1::Btn_DESCONECTARClick(Control*) { Desconectar(); }

void TForm1::Desconectar() {
  // The terminate request only sets a flag, and a reader that has already
  // ended needs none: it cannot fail.
  Hilo1.Terminate();
  // Serves the display updates the reader may be waiting on meanwhile.
  Hilo1.WaitFor();
  // No reader runs now: a board lost meanwhile is no longer waited for. Its
  // port, closed when it was lost, closes again without failing.
  link_watch_.Stop();
  if (!Ser || !Ser->CloseAndRelease()) {
    // The label and the buttons stay as they were.
    ShowMessage(texts::kErrorCerrar);
    return;
  }
  Ser.reset();
  ShowConnected(false);
  EnableButtons(false);
}

LinkWatch::Event TForm1::WatchLink() {
  if (!Ser) return LinkWatch::Event::kNone;
  const LinkWatch::Event change = link_watch_.Check(*Ser, LinkWatch::Clock::now());
  if (change == LinkWatch::Event::kLost) {
    // A line not yet shown came from the board now gone.
    Linea.clear();
  } else if (change == LinkWatch::Event::kBack) {
    // The board starts afresh: what was pending belongs to the old link.
    receiver_.Reset();
  }
  return change;
}

void TForm1::ShowLinkChange(LinkWatch::Event change) {
  // The buttons stay as they are while the board is waited for: "Desconectar"
  // stops the waiting. The status's news says why, wherever the focus is;
  // the log's lines go in first, so that a screen reader reading the log
  // ends with the news.
  if (change == LinkWatch::Event::kLost) {
    const std::string waiting = texts::kEsperandoPlaca + link_watch_.path();
    // One change for both lines, so that a screen reader speaks both.
    Memo1->AppendLines({texts::kConexionPerdida, waiting});
    ShowConnected(false, texts::kConexionPerdida + std::string(". ") + waiting);
  } else if (change == LinkWatch::Event::kBack) {
    Memo1->Append(texts::kConexionRecuperada);
    ShowConnected(true, texts::kConexionRecuperada);
  }
}

void TForm1::WindowGone() {
  // Called while the window is being destroyed, before its controls go: a
  // display update the reader is waiting for is still served, and then no
  // reader is left to touch them.
  StopReaders();
  link_watch_.Stop();
  if (Ser) Ser->CloseAndRelease();
  App().Terminate();
}

void TForm1::StopReaders() {
  Hilo1.Terminate();
  Hilo1.WaitFor();
}
