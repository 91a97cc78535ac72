// Speed of the field number syntax against strtod (and from_chars) on the
// same fields, the pitch and roll texts of a realistic stream.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "acquisition/number_syntax.h"

namespace {

std::vector<std::string> MakeFields() {
  std::vector<std::string> fields;
  std::mt19937 random(42);
  std::uniform_real_distribution<double> angle(-99.99, 99.99);
  char text[32];
  for (int i = 0; i < 4096; ++i) {
    std::snprintf(text, sizeof text, "%.2f", angle(random));
    fields.push_back(text);
  }
  return fields;
}

void SetCounters(benchmark::State& state, const std::vector<std::string>& fields) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fields.size()));
}

void BM_ParseFieldNumber(benchmark::State& state) {
  const std::vector<std::string> fields = MakeFields();
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string& field : fields) {
      double value = 0.0;
      ParseFieldNumber(field, &value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, fields);
}
BENCHMARK(BM_ParseFieldNumber);

// Baseline: what the number syntax would cost if the locale could be trusted.
void BM_Strtod(benchmark::State& state) {
  const std::vector<std::string> fields = MakeFields();
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string& field : fields) sum += std::strtod(field.c_str(), nullptr);
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, fields);
}
BENCHMARK(BM_Strtod);

// The conversion underneath the syntax, without our scanning.
void BM_FromChars(benchmark::State& state) {
  const std::vector<std::string> fields = MakeFields();
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string& field : fields) {
      double value = 0.0;
      std::from_chars(field.data(), field.data() + field.size(), value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, fields);
}
BENCHMARK(BM_FromChars);

}  // namespace

BENCHMARK_MAIN();
