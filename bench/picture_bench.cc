// Cost of the pure half of a display update: painting the picture at the
// window's size, reading the line, and writing the numbers of the log lines.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <vector>

#include "app/texts.h"
#include "display/attitude_picture.h"
#include "display/display_update.h"
#include "display/number_text.h"

namespace {

constexpr int kWidth = 337;
constexpr int kHeight = 280;

class Picture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cr_ = cairo_create(surface_);
  }
  void TearDown(const benchmark::State&) override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

 protected:
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// Baseline: one solid fill of the whole area, the least any picture costs.
BENCHMARK_F(Picture, BaselineSolidFill)(benchmark::State& state) {
  for (auto _ : state) {
    cairo_set_source_rgb(cr_, 0.5, 0.5, 0.5);
    cairo_paint(cr_);
    cairo_surface_flush(surface_);
  }
}

BENCHMARK_F(Picture, PaintAttitude)(benchmark::State& state) {
  const Reading reading{12.5, -3.25};
  for (auto _ : state) {
    PaintAttitude(cr_, kWidth, kHeight, reading);
    cairo_surface_flush(surface_);
  }
}

void BM_DisplayUpdateFor(benchmark::State& state) {
  for (auto _ : state) {
    DisplayUpdate update = DisplayUpdateFor("12.50|-3.25|", texts::kPalabrasRegistro);
    benchmark::DoNotOptimize(update);
  }
}
BENCHMARK(BM_DisplayUpdateFor);

// Values like the sensor's, plus some with every digit in use.
const std::vector<double>& Values() {
  static const std::vector<double> values = {12.5,     -3.25, 0.1 + 0.2, 1.0 / 3, -87.61, 179.99,
                                             1e300,    1e-7,  -0.5,      0,       2.5e15, 45.123,
                                             -123.456, 1e14,  0.00001,   90};
  return values;
}

// Baseline: the C library's single rounding to 15 digits.
void BM_Snprintf15g(benchmark::State& state) {
  char buffer[32];
  for (auto _ : state) {
    for (double v : Values()) {
      std::snprintf(buffer, sizeof buffer, "%.15g", v);
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * Values().size());
}
BENCHMARK(BM_Snprintf15g);

void BM_FormatGeneral(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : Values()) {
      std::string text = FormatGeneral(v);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * Values().size());
}
BENCHMARK(BM_FormatGeneral);

}  // namespace

BENCHMARK_MAIN();
