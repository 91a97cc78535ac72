#include "acquisition/hilo.h"

#include <time.h>

#include <cstdio>
#include <ctime>
#include <exception>

#include "app/form1.h"
#include "app/texts.h"
#include "toolkit/dialogs.h"
#include "toolkit/toolkit_texts.h"

namespace {

constexpr std::size_t kStackSize = 4 * 1024 * 1024;

// The time-zone offset, taken once when the program starts: the loop then
// turns the system clock into local time without consulting the zone files.
const long kZoneOffset = [] {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}();

// "Hora: YYYY-MM-DD HH:NN:SS" for a local time given as seconds since the
// epoch with the time-zone offset already added.
std::string StatusTextFor(std::time_t local_seconds) {
  std::tm t{};
  gmtime_r(&local_seconds, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%s%04d-%02d-%02d %02d:%02d:%02d", texts::kHora,
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

THilo::THilo(bool CreateSuspended) : Thread(kStackSize) {
  SetFreeOnTerminate(true);
  if (!CreateSuspended) Start();
}

void THilo::Execute() {
  FStatusText = texts::kHiloIniciando;
  Synchronize([this] { ShowStatus(); });
  FStatusText = texts::kHiloEnEjecucion;

  // The status text is built only when the clock shows another second: an
  // idle cycle then costs one port query and one clock read.
  std::time_t shown_second = -1;
  const timespec pause{0, 2 * 1000 * 1000};
  while (!Terminated()) {
    try {
      Form1->Main();
      // A lost board is let go of at once and looked for again, and lines
      // that stop while another program has the port are explained; the
      // window shows both.
      const LinkNews news = Form1->WatchLink();
      if (news.any()) Synchronize([&news] { Form1->ShowLinkChange(news); });
    } catch (const std::exception& e) {
      const std::string message = e.what();
      Synchronize([&message] { ShowMessage(message); });
    } catch (...) {
      Synchronize([] { ShowMessage(toolkit_texts::kUnknownError); });
    }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::time_t second = now.tv_sec + kZoneOffset;
    if (second != shown_second) {
      shown_second = second;
      std::string status = StatusTextFor(second);
      if (status != FStatusText) {
        FStatusText = std::move(status);
        Synchronize([this] { ShowStatus(); });
      }
    }
    nanosleep(&pause, nullptr);
  }
}
