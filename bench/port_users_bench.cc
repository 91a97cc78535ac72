// The cost of looking who else holds the port (every process's open files
// in /proc), which the program does at "Conectar", at every close and, while
// the board's lines stay away, every 5 s; against only listing the
// processes, the least any such look must do.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pty.h>
#include <unistd.h>

#include "serial/port_users.h"

namespace {

void BM_ListProcesses(benchmark::State& state) {
  for (auto _ : state) {
    int count = 0;
    DIR* all = opendir("/proc");
    while (const dirent* e = readdir(all)) count += e->d_name[0] >= '0' && e->d_name[0] <= '9';
    closedir(all);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMillisecond);

void BM_OtherPortUsers(benchmark::State& state) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(OtherPortUsers(slave));
  close(slave);
  close(master);
}
BENCHMARK(BM_OtherPortUsers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
