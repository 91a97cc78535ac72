// Speed of the receive step on a realistic stream: 16-byte lines read in
// chunks of 1 to 64 bytes, against taking each chunk on its own (no line
// assembly), and the cost of a step when nothing is waiting.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/line_receiver.h"
#include "serial/serial_port.h"

namespace {

constexpr double kFastestLineBytesPerSecond = 400000.0;  // 4,000,000 baud, 10 bits a byte

struct Stream {
  std::string bytes;
  std::vector<std::size_t> chunk_sizes;
  std::size_t lines = 0;
};

// About 64 KiB of lines such as " 12.34\t -56.78\r\n", cut into chunks of
// 1 to 64 bytes (or all of `fixed_chunk` bytes when it is not 0).
Stream MakeStream(std::size_t fixed_chunk) {
  Stream stream;
  std::mt19937 random(42);
  std::uniform_real_distribution<double> angle(-99.99, 99.99);
  char line[32];
  while (stream.bytes.size() < 64 * 1024) {
    std::snprintf(line, sizeof line, "%6.2f\t%7.2f\r\n", angle(random), angle(random));
    stream.bytes += line;
    ++stream.lines;
  }
  std::uniform_int_distribution<std::size_t> size(1, 64);
  for (std::size_t at = 0; at < stream.bytes.size();) {
    const std::size_t n = fixed_chunk != 0 ? fixed_chunk : size(random);
    stream.chunk_sizes.push_back(n);
    at += n;
  }
  return stream;
}

void SetCounters(benchmark::State& state, const Stream& stream) {
  const double bytes = static_cast<double>(state.iterations()) * stream.bytes.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Seconds per line (shown with an SI prefix: "n" is nanoseconds).
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * stream.lines,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Share of one core spent keeping up with the fastest line the port offers.
  state.counters["core_at_400KBps"] =
      benchmark::Counter(bytes / kFastestLineBytesPerSecond,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Consume>
void RunOverChunks(const Stream& stream, Consume consume) {
  const std::string_view all(stream.bytes);
  std::size_t at = 0;
  for (std::size_t n : stream.chunk_sizes) {
    consume(all.substr(at, n));
    at += n;
  }
}

void BM_Feed(benchmark::State& state) {
  const Stream stream = MakeStream(static_cast<std::size_t>(state.range(0)));
  LineReceiver receiver;
  std::string linea;
  for (auto _ : state) {
    RunOverChunks(stream, [&](std::string_view chunk) { receiver.Feed(chunk, &linea); });
    benchmark::DoNotOptimize(linea);
  }
  SetCounters(state, stream);
}
// 0: chunks of 1 to 64 bytes at random, as a USB adapter delivers them.
BENCHMARK(BM_Feed)->Arg(0)->Arg(1)->Arg(16)->Arg(64);

// Baseline: every chunk on its own, cut at its first CR LF and cleaned,
// with nothing kept between chunks.
void BM_EachChunkOnItsOwn(benchmark::State& state) {
  const Stream stream = MakeStream(static_cast<std::size_t>(state.range(0)));
  std::string linea;
  for (auto _ : state) {
    RunOverChunks(stream, [&](std::string_view chunk) {
      const std::size_t crlf = chunk.find("\r\n");
      linea = CleanLine(crlf == std::string_view::npos ? chunk : chunk.substr(0, crlf));
    });
    benchmark::DoNotOptimize(linea);
  }
  SetCounters(state, stream);
}
BENCHMARK(BM_EachChunkOnItsOwn)->Arg(0)->Arg(1)->Arg(16)->Arg(64);

// A pseudo-terminal with nothing written: the step should cost one query.
class IdlePort : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    port_.Open(name);
    port_.Configure(LineSettings{});
  }
  void TearDown(const benchmark::State&) override {
    port_.CloseAndRelease();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    master_ = slave_ = -1;
  }

 protected:
  // `bytes` (a multiple of 16) of lines such as " 12.34\t -56.78\r\n".
  static std::string Lines(std::size_t bytes) {
    std::string lines;
    while (lines.size() < bytes) lines += " 12.34\t -56.78\r\n";
    return lines;
  }
  // Takes a first line end, so that the receiver no longer drops the bytes
  // up to it as the tail of a line.
  void PassTheFirstLineEnd(LineReceiver& receiver) {
    if (!WriteAll("\r\n")) return;
    std::string linea;
    while (port_.WaitingCount() < 2) {
    }
    receiver.Step(port_, &linea, "[005]");
  }
  bool WriteAll(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  int master_ = -1;
  int slave_ = -1;
  SerialPort port_;
};

BENCHMARK_F(IdlePort, StepNothingWaiting)(benchmark::State& state) {
  if (!port_.IsOpen()) state.SkipWithError("no pseudo-terminal");
  LineReceiver receiver;
  std::string linea = "7|8|";
  for (auto _ : state) receiver.Step(port_, &linea, "[005]");
  benchmark::DoNotOptimize(linea);
}

// Baseline for the idle step: the query alone.
BENCHMARK_F(IdlePort, WaitingCountAlone)(benchmark::State& state) {
  if (!port_.IsOpen()) state.SkipWithError("no pseudo-terminal");
  for (auto _ : state) benchmark::DoNotOptimize(port_.WaitingCount());
}

// Lines waiting on the port: each iteration writes `state.range(0)` bytes of
// 16-byte lines to the board's side and steps until a line has been taken and
// nothing more waits, as the reader does every 2 ms while a board streams.
BENCHMARK_DEFINE_F(IdlePort, StepLinesWaiting)(benchmark::State& state) {
  if (!port_.IsOpen()) state.SkipWithError("no pseudo-terminal");
  const std::string lines = Lines(static_cast<std::size_t>(state.range(0)));
  LineReceiver receiver;
  std::string linea;
  PassTheFirstLineEnd(receiver);
  for (auto _ : state) {
    if (!WriteAll(lines)) state.SkipWithError("cannot write to the pseudo-terminal");
    linea.clear();
    do {
      receiver.Step(port_, &linea, "[005]");
    } while (linea.empty() || port_.WaitingCount() > 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK_REGISTER_F(IdlePort, StepLinesWaiting)->Arg(16)->Arg(1024);

// Baseline for the step with lines waiting: the same reads, each into a
// string of its own, fed to the same line assembly.
BENCHMARK_DEFINE_F(IdlePort, ReadIntoFreshStrings)(benchmark::State& state) {
  if (!port_.IsOpen()) state.SkipWithError("no pseudo-terminal");
  const std::string lines = Lines(static_cast<std::size_t>(state.range(0)));
  LineReceiver receiver;
  std::string linea;
  PassTheFirstLineEnd(receiver);
  for (auto _ : state) {
    if (!WriteAll(lines)) state.SkipWithError("cannot write to the pseudo-terminal");
    linea.clear();
    do {
      const int waiting = port_.WaitingCount();
      if (waiting <= 0) continue;
      std::string chunk(static_cast<std::size_t>(waiting), '\0');
      const ssize_t got = read(port_.fd(), chunk.data(), chunk.size());
      chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      receiver.Feed(chunk, &linea);
    } while (linea.empty() || port_.WaitingCount() > 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK_REGISTER_F(IdlePort, ReadIntoFreshStrings)->Arg(16)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
