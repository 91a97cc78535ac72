#include "simulator/nano_sim_run.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim_avr.h"
#include "simulator/nano_sim_board.h"
#include "simulator/nano_sim_chip.h"
#include "simulator/nano_sim_load.h"
#include "simulator/nano_sim_pacing.h"
#include "simulator/sim_clock.h"
#include "simulator/sim_pty.h"

namespace nano_sim {

namespace {

// A stall of the machine shorter than this is made up for by running
// faster for a moment (the lines then come in a burst, as from a real
// USB-serial adapter after a stall), so simulated time does not drift from
// the wall clock; after a longer one the simulation carries on from there.
constexpr std::int64_t kMaxLagNs = 1000000000;

// Simulated time, what holds the chip, and the counts the summary reports.
struct Session {
  std::int64_t sim_ns = 0;
  // The chip does not run until `held_until_ns` (negative: it runs): held
  // in reset after the port opened (without a bootloader), or without
  // power (`unpowered`).
  std::int64_t held_until_ns = -1;
  bool unpowered = false;
  bool had_reader = false;
  bool cut_at_done = false;
  std::uint64_t power_cuts = 0;
  std::uint64_t sent = 0, dropped = 0;
  // Resets by opening the port, and the simulated time of the last one.
  std::uint64_t opens = 0;
  double last_open = 0;
};

// Writes what the firmware sent to the pty. Returns the bytes dropped:
// all of them while nobody has the pty open (a hang-up on the master), or
// what does not fit while the reader does not read.
std::size_t Flush(int master, std::string* out, bool reader, bool understood) {
  if (!understood)
    for (char& c : *out) c = static_cast<char>(Garbled(static_cast<std::uint8_t>(c)));
  std::size_t done = 0;
  while (reader && done < out->size()) {
    ssize_t n = write(master, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::size_t dropped = out->size() - done;
  out->clear();
  return dropped;
}

// Waits until the wall clock reaches `until`, taking bytes for the firmware
// from the pty meanwhile (when `take`). Returns whether a reader has the
// pty open.
bool WaitAndRead(int master, std::int64_t until, bool take, Nano* nano) {
  bool reader = true;
  for (;;) {
    std::int64_t left = until - sim::NowNs();
    pollfd p{master, POLLIN, 0};
    timespec timeout = sim::FromNs(left > 0 ? left : 0);
    int r = ppoll(&p, 1, &timeout, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p.revents & POLLHUP)) {
      // Nobody there; the hang-up would wake ppoll at once, so just sleep.
      reader = false;
      if (left > 0) {
        timespec at = sim::FromNs(until);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      }
      break;
    }
    if (r > 0 && (p.revents & POLLIN)) {
      std::uint8_t buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      for (ssize_t i = 0; take && i < n; ++i) nano->in.push_back(buf[i]);
    }
    if (sim::g_stop || sim::NowNs() >= until) break;
  }
  return reader;
}

enum class Ran { kToEnd, kCut, kStopped };

// Runs the chip up to the simulated time `end_ns`, or until the EEPROM
// write asked for cuts the power. Counts each start of the firmware.
// Returns kStopped after printing why when the chip stopped.
Ran RunChipUntil(Nano* nano, std::int64_t end_ns) {
  avr_t* avr = nano->avr;
  const avr_cycle_count_t end_cycle =
      nano->base_cycle +
      static_cast<avr_cycle_count_t>(end_ns - nano->base_ns) * (kFrequency / 1000000) / 1000;
  while (avr->cycle < end_cycle) {
    // The opcode is read before it runs: the instruction may move the PC.
    const std::uint16_t opcode =
        nano->stack == nullptr ? 0 : avr->flash[avr->pc] | avr->flash[avr->pc + 1] << 8;
    WrapStack(avr);
    int state = avr_run(avr);
    if (nano->stack != nullptr) nano->stack->Step(opcode, avr->data[R_SPL] | avr->data[R_SPH] << 8);
    if (nano->reset_seen) AfterChipReset(nano);
    const bool in_boot = avr->pc >= nano->boot_start;
    // A blank chip's bootloader jumps into empty flash too, runs through it
    // and back into itself: no firmware starts there.
    if (nano->in_boot && !in_boot && FirmwareInFlash(avr)) {
      ++nano->starts;
      nano->last_start = nano->Seconds();
    }
    nano->in_boot = in_boot;
    if (state == cpu_Done || state == cpu_Crashed) {
      std::fprintf(stderr, "nano_sim: the firmware stopped (%s) at 0x%04x\n",
                   state == cpu_Crashed ? "crashed" : "done", static_cast<unsigned>(avr->pc));
      return Ran::kStopped;
    }
    if (nano->eeprom.cut_due()) return Ran::kCut;
  }
  return Ran::kToEnd;
}

// Follows the pty's reader: a new one resets the board into its
// bootloader; without one the board is held in reset for the boot wait,
// counted from this open. Then starts the chip again when its hold is
// over. Input while the chip does not run is lost.
void FollowReset(const Options& o, Nano* nano, Session* s, bool reader, std::int64_t slice_end) {
  if (reader && !s->had_reader && !s->unpowered) {
    // Opening the port pulls DTR, and through its capacitor, RESET.
    ++s->opens;
    s->last_open = s->sim_ns / 1e9;
    if (o.bootloader != nullptr) {
      ResetChip(nano, s->sim_ns, ResetCause::kExternal);
    } else {
      s->held_until_ns = s->sim_ns + static_cast<std::int64_t>(o.boot_wait * kSecond);
    }
  }
  s->had_reader = reader;
  if (s->held_until_ns < 0) return;
  nano->in.clear();
  if (s->sim_ns < s->held_until_ns) {
    s->sim_ns = std::min(slice_end, s->held_until_ns);
    return;
  }
  ResetChip(nano, s->sim_ns, s->unpowered ? ResetCause::kPowerOn : ResetCause::kExternal);
  if (s->unpowered) nano->mpu->SetPowered(true);
  s->unpowered = false;
  s->held_until_ns = -1;
}

// The board loses its power for `length` seconds: the chip stops at once
// (a write to the EEPROM under way with it), and the sensor loses power too.
void CutPower(Nano* nano, Session* s, double length) {
  nano->mpu->SetPowered(false);
  nano->eeprom.PowerLost();
  s->unpowered = true;
  s->held_until_ns = s->sim_ns + static_cast<std::int64_t>(length * kSecond);
  ++s->power_cuts;
}

// Runs the chip through the slice up to `slice_end`, or to the power cut
// asked for at a time, and cuts the power when one is due. False after
// printing why the firmware stopped.
bool RunChip(const Options& o, Nano* nano, Session* s, std::int64_t slice_end) {
  FeedUart(nano);
  const std::int64_t cut_ns =
      o.cut_at < 0 || s->cut_at_done ? -1 : static_cast<std::int64_t>(o.cut_at * kSecond);
  std::int64_t end = slice_end;
  const bool cut_due = cut_ns >= 0 && cut_ns < end;
  if (cut_due) end = std::max(cut_ns, s->sim_ns);
  Ran ran = RunChipUntil(nano, end);
  if (ran == Ran::kStopped) return false;
  s->sim_ns = nano->Ns();
  // Run to the cut's cycle, the chip is there, though its time in whole
  // nanoseconds may fall one short.
  if (cut_due && ran == Ran::kToEnd) {
    s->cut_at_done = true;
    ran = Ran::kCut;
  }
  if (ran == Ran::kCut) CutPower(nano, s, o.cut_length);
  return true;
}

// One slice of simulation: wait for the wall clock (reading the pty), follow
// a reset, run the chip (up to a power cut), and write what it sent.
// Returns false after printing why the firmware stopped.
bool RunSlice(const Options& o, int master, Pacer* pacer, Nano* nano, Session* s) {
  const std::int64_t slice_end = s->sim_ns + kSliceNs;
  const bool held = s->held_until_ns >= 0;
  const bool reader =
      WaitAndRead(master, o.fast ? sim::NowNs() : pacer->StartAt(slice_end), !held, nano);
  if (sim::g_stop) return true;  // the run ends without this slice
  if (reader) nano->host_baud = PtySpeed(master);
  ApplyFaults(nano, s->sim_ns / 1e9);
  FollowReset(o, nano, s, reader, slice_end);
  if (s->held_until_ns < 0 && !RunChip(o, nano, s, slice_end)) return false;
  const std::size_t produced = nano->out.size();
  const std::size_t lost = Flush(master, &nano->out, reader, nano->HostUnderstood());
  s->sent += produced - lost;
  s->dropped += lost;
  if (!o.fast) pacer->Reached(s->sim_ns, sim::NowNs());
  return true;
}

// Closes the truth log, saves the EEPROM and writes the stack's report.
// Returns false after printing what could not be written.
bool Finish(const Options& o, Nano* nano, std::uint32_t static_end) {
  bool ok = true;
  if (nano->stack != nullptr && !WriteWhole(o.report_stack, StackReport(*nano->stack, static_end)))
    ok = false;
  if (!nano->truth.Close()) {
    std::fprintf(stderr, "nano_sim: cannot write %s\n", o.truth.c_str());
    ok = false;
  }
  if (!o.eeprom.empty() && !SaveEeprom(nano->avr, o.eeprom)) ok = false;
  return ok;
}

// One line of key=value words, each word a fact of the run: simulated and
// wall-clock seconds; bytes sent to the pty and dropped; the pacer's lag at
// the end and at most, and the catch-ups it gave up with the time skipped;
// the LED's changes and its state at the end; bytes given to the UART; the
// firmware's starts and the last; EEPROM bytes written; power cuts; resets
// by opening the port and the last.
void PrintSummary(const Session& s, const Pacer& pacer, const Nano& nano, double wall) {
  std::fprintf(stderr,
               "nano_sim: simulated_s=%.3f wall_s=%.3f sent_bytes=%llu dropped_bytes=%llu "
               "lag_ms=%.3f max_lag_ms=%.3f catch_ups_given_up=%lld given_up_ms=%.3f "
               "led_changes=%llu led=%s received_bytes=%llu "
               "firmware_starts=%llu last_start_s=%.3f eeprom_bytes_written=%llu "
               "power_cuts=%llu port_opens=%llu last_open_s=%.3f\n",
               s.sim_ns / 1e9, wall, static_cast<unsigned long long>(s.sent),
               static_cast<unsigned long long>(s.dropped), pacer.lag_ns() / 1e6,
               pacer.max_lag_ns() / 1e6, static_cast<long long>(pacer.slips()),
               pacer.slipped_ns() / 1e6, static_cast<unsigned long long>(nano.led_changes),
               nano.led == 1 ? "on" : "off", static_cast<unsigned long long>(nano.received),
               static_cast<unsigned long long>(nano.starts), nano.last_start,
               static_cast<unsigned long long>(nano.eeprom.writes()),
               static_cast<unsigned long long>(s.power_cuts),
               static_cast<unsigned long long>(s.opens), s.last_open);
}

}  // namespace

bool Run(const Options& o) {
  Motion motion = Motion::Fixed(0, 0);
  if (!MakeMotion(o, &motion)) return false;
  sim::Pty pty;
  if (!pty.Open(sim::Pty::Slave::kClose, "nano_sim")) return false;
  sim::PtyLink link;  // goes before the pty closes
  if (!o.link.empty() && !link.Make(o.link, pty.slave_path(), "nano_sim")) return false;
  std::uint32_t static_end = 0;
  avr_t* avr = MakeChip(o, &static_end);
  if (avr == nullptr) return false;
  StackWatch stack(avr->ramend);

  Mpu6050 mpu(motion, o.terms);
  Nano nano;
  if (!InitNano(o, avr, &mpu, &motion, &stack, &nano)) return false;

  sim::StopOnSignals();
  std::printf("%s\n", o.link.empty() ? pty.slave_path().c_str() : o.link.c_str());
  std::fflush(stdout);

  const std::int64_t start = sim::NowNs();
  Pacer pacer(start, kMaxLagNs);
  const std::int64_t stop_ns =
      o.stop_after < 0 ? -1 : static_cast<std::int64_t>(o.stop_after * kSecond);
  Session session;
  bool failed = false;
  while (!sim::g_stop && (stop_ns < 0 || session.sim_ns < stop_ns)) {
    if (!RunSlice(o, pty.master(), &pacer, &nano, &session)) {
      failed = true;
      break;
    }
  }

  if (!Finish(o, &nano, static_end)) failed = true;
  PrintSummary(session, pacer, nano, (sim::NowNs() - start) / 1e9);
  DetachBoard(&nano);
  avr_terminate(avr);
  return !failed;
}

}  // namespace nano_sim
