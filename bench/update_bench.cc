// Cost of one display update (picture plus two log lines, then the event
// processing that puts them on screen) with an empty log and with a day's
// worth of log (172,800 lines: one update a second for 24 hours), and with
// the log at its bound, where it drops its oldest lines. Needs a display:
// run under tools/with-xvfb.sh.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/texts.h"
#include "display/show_status.h"
#include "toolkit/application.h"
#include "toolkit/ui_thread.h"

namespace {

constexpr int kDayOfLines = 172800;

double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

void OneUpdate(int i) {
  std::string linea = std::to_string(i % 90 - 45) + ".25|" + std::to_string(i % 120 - 60) + ".5|";
  UpdateDisplay(*Form1, linea);
  App().ProcessMessages();
}

void BM_UpdateEmptyLog(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Form1->Memo1->Clear();
    App().ProcessMessages();
    state.ResumeTiming();
    OneUpdate(i++);
  }
}
BENCHMARK(BM_UpdateEmptyLog)->Unit(benchmark::kMicrosecond);

void BM_UpdateFullDayLog(benchmark::State& state) {
  Form1->Memo1->Clear();
  for (int i = 0; i < kDayOfLines / 2; ++i) {
    Form1->Memo1->Append("Subiendo morro: 12.5 grados");
    Form1->Memo1->Append("Inclinando a izquierda: -3.25 grados");
  }
  App().ProcessMessages();
  int i = 0;
  for (auto _ : state) OneUpdate(i++);
  state.counters["log_lines"] = Form1->Memo1->LineCount();
  state.counters["rss_MiB"] = ResidentMiB();
}
BENCHMARK(BM_UpdateFullDayLog)->Unit(benchmark::kMicrosecond);

// Fills the log with `lines` lines (lines of a reading, in blocks of an
// hour's) and lets the window lay them all out.
void FillLog(int lines) {
  Form1->Memo1->Clear();
  const std::vector<std::string> hour(2 * 3600, "Subiendo morro: 12.5 grados");
  while (Form1->Memo1->LineCount() + int(hour.size()) <= lines) Form1->Memo1->AppendLines(hour);
  const std::vector<std::string> rest(lines - Form1->Memo1->LineCount(),
                                      "Subiendo morro: 1 grados");
  Form1->Memo1->AppendLines(rest);
  App().ProcessMessages();
}

// The same with the log at its bound, for as many updates as it takes to
// cut its oldest lines three times: the cuts' cost spread over the updates.
void BM_UpdateLogAtItsBound(benchmark::State& state) {
  FillLog(kDayOfLines + kDayOfLines / 16 - 2 * 3600);
  int i = 0;
  for (auto _ : state) OneUpdate(i++);
  state.counters["log_lines"] = Form1->Memo1->LineCount();
  state.counters["rss_MiB"] = ResidentMiB();
}
BENCHMARK(BM_UpdateLogAtItsBound)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kDayOfLines / 16 + 2 * 3600 / 2);

// "Limpiar Logs" on a log of state.range(0) lines: the handler and the
// event processing that shows the empty log.
void BM_ClearLog(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    FillLog(int(state.range(0)));
    state.ResumeTiming();
    gtk_button_clicked(GTK_BUTTON(Form1->Btn_LIMPIAR->widget()));
    App().ProcessMessages();
  }
  state.counters["rss_MiB"] = ResidentMiB();
}
// A thousand lines (8 minutes), and the log at its bound.
BENCHMARK(BM_ClearLog)
    ->Arg(1000)
    ->Arg(kDayOfLines + kDayOfLines / 16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The window's end, as after "Salir", with a log of state.range(0) lines:
// its widgets go, the log's lines with them.
void BM_CloseWindow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    FillLog(int(state.range(0)));
    state.ResumeTiming();
    delete Form1;
    App().ProcessMessages();
    state.PauseTiming();
    Form1 = new TForm1();
    Form1->Show();
    while (!gtk_widget_get_mapped(Form1->widget())) gtk_main_iteration();
    App().ProcessMessages();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CloseWindow)
    ->Arg(1000)
    ->Arg(kDayOfLines + kDayOfLines / 16)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  SetUiThread();
  App().SetTitle(texts::kTitulo);
  Form1 = new TForm1();
  Form1->Show();
  while (!gtk_widget_get_mapped(Form1->widget())) gtk_main_iteration();
  App().ProcessMessages();
  std::printf("resident memory with the window up: %.1f MiB\n", ResidentMiB());

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete Form1;
  return 0;
}
