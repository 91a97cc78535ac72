// The main window: every control at its design position, the program-wide
// state, the two simple buttons, and the program's start-up and shutdown.
#include "app/form1.h"

#include "app/app_icon.h"
#include "app/texts.h"
#include "serial/port_list.h"
#include "toolkit/accessibility.h"
#include "toolkit/application.h"
#include "toolkit/ui_thread.h"

TForm1* Form1 = nullptr;
std::unique_ptr<SerialPort> Ser;
ThreadRef Hilo1;
std::string Linea;

namespace {

template <class T, class... Args>
std::unique_ptr<T> Make(Args&&... args) {
  return std::make_unique<T>(std::forward<Args>(args)...);
}

// The log keeps at least the last day of readings, two lines a second, and
// drops its oldest lines an hour and a half's worth at a time: at most
// 183,600 lines, about 31 MiB of them.
constexpr int kLineasPorDia = 2 * 24 * 60 * 60;
constexpr LogBound kLimiteRegistro{kLineasPorDia, kLineasPorDia / 16};

}  // namespace

TForm1::TForm1(ConnectTiming timing, std::string dev_root)
    : Window(texts::kTitulo, {250, 172, 951, 486}, App().ScaleFactor()),
      timing_(timing),
      dev_root_(std::move(dev_root)) {
  Memo1 = Add(Make<Memo>(kLimiteRegistro), {392, 176, 537, 240});
  Memo1->SetFont({"FreeMono", 13, false});
  E_PUERTO = Add(Make<Edit>(texts::kPuertoPorDefecto), {27, 80, 221, 24});
  Label3 = Add(Make<Label>(texts::kCabecera), {14, 14, 720, 17});
  Label3->SetFont({"Sans", 16, true});
  Label4 = Add(Make<Label>(texts::kPuertoSerie), {27, 61, 111, 15});
  Label5 = Add(Make<Label>(texts::kVelocidad), {264, 61, 114, 15});
  E_VELOCIDAD = Add(
      Make<ComboBox>(std::vector<std::string>{"0", "50", "75", "110", "134", "150", "200", "300",
                                              "600", "1200", "1800", "2400", "4800", "9600",
                                              "19200", "38400", "57600", "115200", "230400"},
                     17),
      {264, 80, 128, 26});
  Label6 = Add(Make<Label>(texts::kBits), {418, 61, 25, 15});
  E_BITS = Add(Make<Edit>("8"), {416, 80, 32, 24});
  E_PARIDAD = Add(
      Make<ComboBox>(
          std::vector<std::string>{"N - None", "O - Odd", "E - Even", "M - Mark", "S - Space"}, 0),
      {472, 80, 101, 26});
  Label7 = Add(Make<Label>(texts::kParidad), {472, 61, 48, 15});
  Label8 = Add(Make<Label>(texts::kBitsParada), {596, 61, 94, 15});
  E_BITSPARADA =
      Add(Make<ComboBox>(std::vector<std::string>{"1", "1.5", "2"}, 0), {596, 80, 95, 26});
  E_CONTROLSOFTWARE = Add(Make<CheckBox>(texts::kControlSoftware), {720, 72, 209, 21});
  E_CONTROLHARDWARE = Add(Make<CheckBox>(texts::kControlHardware), {720, 92, 215, 21});
  Btn_CONECTAR = Add(Make<Button>(texts::kConectar), {32, 120, 114, 25});
  Btn_DESCONECTAR = Add(Make<Button>(texts::kDesconectar), {328, 120, 114, 25});
  Btn_DESCONECTAR->SetEnabled(false);
  L_CONEXION =
      Add(Make<Label>(texts::kDesconectado, kFondoDesconectado, kTextoEstado), {162, 124, 150, 18});
  L_CONEXION->SetFont({"Sans", 15, true});
  Btn_SALIR = Add(Make<Button>(texts::kSalir), {792, 432, 75, 25});
  Btn_LIMPIAR = Add(Make<Button>(texts::kLimpiarLogs), {608, 432, 118, 25});
  PaintBox1 = Add(Make<PaintBox>(), {27, 176, 337, 280});

  // The picture comes last, next to the log, so that a screen reader user
  // reaches it with one Shift+Tab from the log.
  SetTabOrder({Memo1, E_PUERTO, E_VELOCIDAD, E_BITS, E_PARIDAD, E_BITSPARADA, E_CONTROLSOFTWARE,
               E_CONTROLHARDWARE, Btn_CONECTAR, Btn_DESCONECTAR, Btn_SALIR, Btn_LIMPIAR,
               PaintBox1});

  Btn_CONECTAR->OnClick([this] { Btn_CONECTARClick(Btn_CONECTAR); });
  Btn_DESCONECTAR->OnClick([this] { Btn_DESCONECTARClick(Btn_DESCONECTAR); });
  Btn_SALIR->OnClick([this] { Btn_SALIRClick(Btn_SALIR); });
  Btn_LIMPIAR->OnClick([this] { Btn_LIMPIARClick(Btn_LIMPIAR); });
  // The close box does exactly what "Salir" does.
  OnCloseRequest([this] { Btn_SALIRClick(nullptr); });
  OnDestroyed([this] { WindowGone(); });

  std::vector<cairo_surface_t*> icons;
  std::vector<SurfacePtr> images = AppIconImages();
  for (const SurfacePtr& image : images) icons.push_back(image.get());
  SetIcons(icons);
  DescribeForScreenReaders();

  // A board plugged in shows up within a second. Looking every second costs
  // a read of two folders; watching them instead (inotify) would have to
  // follow serial/by-id as udev makes and removes it with the first and
  // last adapter, for no gain a user could see.
  OfferPortsPresent();
  port_refresh_ = std::make_unique<RepeatingTimer>(1, [this] { OfferPortsPresent(); });
}

void TForm1::OfferPortsPresent() { E_PUERTO->SetSuggestions(SerialPortsPresent(dev_root_)); }

void TForm1::DescribeForScreenReaders() {
  NameByLabel(*E_PUERTO, *Label4);
  NameByLabel(*E_VELOCIDAD, *Label5);
  NameByLabel(*E_BITS, *Label6);
  NameByLabel(*E_PARIDAD, *Label7);
  NameByLabel(*E_BITSPARADA, *Label8);
  MakeLog(*Memo1, texts::kNombreRegistro);
  NamePicture(*PaintBox1, texts::kNombreActitud);
  MakeStatus(*L_CONEXION, texts::kNombreEstado);
}

TForm1::~TForm1() { StopReaders(); }

void TForm1::Btn_LIMPIARClick(Control*) { Memo1->Clear(); }

void TForm1::Btn_SALIRClick(Control*) { App().Terminate(); }

int RunProgram(int argc, char** argv, ConnectTiming timing) {
  App().Init(&argc, &argv);
  SetUiThread();
  App().SetTitle(texts::kTitulo);
  App().SetScaled(true);
  Form1 = new TForm1(timing);
  Form1->Show();
  App().Run();
  // Reader threads stop before any widget goes; the port is left to the
  // operating system, which releases the device when the process ends.
  Form1->StopReaders();
  delete Form1;
  Form1 = nullptr;
  return 0;
}
