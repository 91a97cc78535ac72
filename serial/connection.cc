// Connection control: "Conectar" opens and configures the port from the
// window's settings and starts the reader; "Desconectar" stops the reader,
// closes the port and restores the disconnected look.
#include "serial/connection.h"

#include <chrono>
#include <thread>

#include "acquisition/hilo.h"
#include "app/form1.h"
#include "app/texts.h"
#include "serial/open_failure.h"
#include "toolkit/accessibility.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace {

void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Where the system names USB serial adapters after their make and serial
// number: the same board keeps its name there, whatever ttyUSB it gets.
constexpr char kSerialById[] = "/dev/serial/by-id";

}  // namespace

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

namespace {

// Log lines as one piece of news for a screen reader: a sentence each.
std::string AsNews(const std::vector<std::string>& lines) {
  std::string news;
  for (const std::string& line : lines) news += (news.empty() ? "" : ". ") + line;
  return news;
}

}  // namespace

void TForm1::ShowConnected(bool connected, const std::string& why) {
  L_CONEXION->SetCaption(connected ? texts::kConectado : texts::kDesconectado);
  L_CONEXION->SetColors(connected ? kFondoConectado : kFondoDesconectado, kTextoEstado);
  // The caption's announcement, still waiting, carries why.
  if (!why.empty()) AnnounceStatusNews(*L_CONEXION, why);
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
  const ConnectRequest request = RequestFromFields(ConnectionFieldsNow());
  int error = 0;
  if (OpenPort(request, &error)) {
    const std::vector<PortUser> others = OtherPortUsers(Ser->fd());
    WatchPort(request, others);
    ShowConnected(true);
    EnableButtons(true);
    Memo1->Append(texts::kConexionEstablecida);
    if (!others.empty()) ShowSharedPort(others, false);
  } else {
    ShowOpenFailure(request, error);
  }
  StartReader();
}

ConnectionFields TForm1::ConnectionFieldsNow() const {
  ConnectionFields fields;
  fields.port = E_PUERTO->Text();
  fields.speed = E_VELOCIDAD->Text();
  fields.data_bits = E_BITS->Text();
  fields.parity = E_PARIDAD->Text();
  fields.stop_bits = E_BITSPARADA->Text();
  fields.software_flow = E_CONTROLSOFTWARE->Checked();
  fields.hardware_flow = E_CONTROLHARDWARE->Checked();
  return fields;
}

bool TForm1::OpenPort(const ConnectRequest& request, int* error) {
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
  // The port never creates lock files, so there is none to switch off. A
  // port that opens but cannot be configured is closed again, so that it is
  // neither read nor drawn while the label says "DESCONECTADO".
  if (!Ser->OpenAndConfigure(request.path, request.settings,
                             std::chrono::milliseconds(timing_.settle_ms))) {
    *error = Ser->last_error();
    return false;
  }
  // The board comes out of the reset that opening the port causes.
  Wait(timing_.board_reset_ms);
  return true;
}

void TForm1::WatchPort(const ConnectRequest& request, const std::vector<PortUser>& others) {
  // A lost board is looked for under the name it will come back with,
  // then under the name typed.
  const std::string stable = StableDevicePath(request.path, kSerialById);
  link_watch_.Start(stable == request.path ? std::vector<std::string>{request.path}
                                           : std::vector<std::string>{stable, request.path},
                    request.settings);
  shared_watch_.Start(others, SharedPortWatch::Clock::now());
}

void TForm1::ShowOpenFailure(const ConnectRequest& request, int error) {
  ShowConnected(false);
  // Below the message: why, in the user's language, and what to do; for
  // a setting the device did not take, which one.
  const Refusal refusal = Ser->refusal();
  ShowMessage(texts::kErrorAbrir,
              refusal != Refusal::kNone
                  ? RefusalText(refusal, request.settings)
                  : OpenFailureText(ExamineOpenFailure(error, request.path, dev_root_),
                                    texts::kPalabrasFalloApertura));
}

void TForm1::StartReader() {
  // A failed attempt starts its reader too; a closed port never has bytes
  // waiting, so it reads nothing. Besides the settings, only this step
  // throws ("Failed to create new thread", for the standard error dialog):
  // the port's calls report failure through their results.
  auto* hilo = new THilo(true);
  Hilo1 = hilo->Ref();
  hilo->Start();
  App().ProcessMessages();
}

void TForm1::ShowSharedPort(const std::vector<PortUser>& others, bool lines_stopped) {
  const std::vector<std::string> lines = SharedPortLines(others, lines_stopped);
  // One change for all the lines, so that a screen reader reading the log
  // speaks them all; and, wherever the focus is, with the status.
  Memo1->AppendLines(lines);
  AnnounceStatusNews(*L_CONEXION, AsNews(lines));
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

LinkNews TForm1::WatchLink() {
  LinkNews news;
  if (!Ser) return news;
  const LinkWatch::Clock::time_point now = LinkWatch::Clock::now();
  news.change = link_watch_.Check(*Ser, now);
  if (news.change == LinkWatch::Event::kLost) {
    // A line not yet shown came from the board now gone.
    Linea.clear();
  } else if (news.change == LinkWatch::Event::kBack) {
    // The board starts afresh: what was pending belongs to the old link.
    receiver_.Reset();
    shared_watch_.Restart(now);
  } else if (Ser->IsOpen() && !link_watch_.waiting()) {
    news.taking_lines = shared_watch_.Check(receiver_.lines_taken(), now,
                                            [this] { return OtherPortUsers(Ser->fd()); });
  }
  return news;
}

void TForm1::ShowLinkChange(const LinkNews& news) {
  // The buttons stay as they are while the board is waited for: "Desconectar"
  // stops the waiting. The status's news says why, wherever the focus is;
  // the log's lines go in first, so that a screen reader reading the log
  // ends with the news.
  if (news.change == LinkWatch::Event::kLost) {
    const std::vector<std::string> lines = {texts::kConexionPerdida,
                                            texts::kEsperandoPlaca + link_watch_.path()};
    // One change for both lines, so that a screen reader speaks both.
    Memo1->AppendLines(lines);
    ShowConnected(false, AsNews(lines));
  } else if (news.change == LinkWatch::Event::kBack) {
    Memo1->Append(texts::kConexionRecuperada);
    ShowConnected(true, texts::kConexionRecuperada);
  }
  if (!news.taking_lines.empty()) ShowSharedPort(news.taking_lines, true);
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

std::vector<std::string> SharedPortLines(const std::vector<PortUser>& users, bool lines_stopped) {
  std::vector<std::string> lines;
  if (lines_stopped) lines.push_back(texts::kNoLleganLineas);
  const bool one = users.size() == 1;
  lines.push_back((one ? texts::kOtroProgramaConPuerto : texts::kOtrosProgramasConPuerto) +
                  PortUsersText(users));
  lines.push_back(one ? texts::kSeLlevaLineas : texts::kSeLlevanLineas);
  return lines;
}
