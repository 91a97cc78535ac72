/*
 * Brings simavr's ATmega328P closer to the chip by swapping or wrapping its handlers and by
 * editing the data space directly. A firmware write to EECR reaches OnControlWrite, which may call
 * Start; cycle timers then finish the byte or flag a power cut, so the EEPROM changes later than
 * the instruction that asked. Those timers die with avr_reset(), hence AfterReset. SPM runs
 * through a wrapper that adds cycles. The bootloader goes into flash before BootFrom moves the
 * reset vector, and the baud helpers read the UART's registers afresh on each call.
 */
#include "simulator/nano_sim_chip.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "avr_flash.h"
#include "sim_cycle_timers.h"
#include "sim_io.h"
#include "sim_regbit.h"
#include "simulator/nano_sim_hex.h"

namespace nano_sim {

namespace {

// ATmega328P data-space addresses and bits of what simavr's own structures
// do not name.
constexpr avr_io_addr_t kMcusr = 0x54, kUcsr0a = 0xC0, kUcsr0b = 0xC1, kUbrr0l = 0xC4,
                        kUbrr0h = 0xC5;
constexpr std::uint8_t kPorf = 1 << 0, kExtrf = 1 << 1;
constexpr std::uint8_t kU2x0 = 1 << 1, kRxen0 = 1 << 4, kTxen0 = 1 << 3;
constexpr std::uint32_t kFlashSize = 32768;
// The master write enable lasts four cycles after it is set.
constexpr avr_cycle_count_t kMasterWindowCycles = 4;
// Page erase and page write by SPM: 3.7 to 4.5 ms.
constexpr std::uint32_t kSpmPageUs = 4100;

avr_io_t* FindIo(avr_t* avr, const char* kind) {
  for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next)
    if (io->kind != nullptr && std::strcmp(io->kind, kind) == 0) return io;
  return nullptr;
}

avr_cycle_count_t UsToCycles(avr_t* avr, std::uint32_t us) {
  // Divides first, so a clock in whole MHz stays exact: at 16 MHz, 3400 us is 16 * 3400 = 54400
  // cycles.
  return static_cast<avr_cycle_count_t>(avr->frequency) / 1000000 * us;
}

}  // namespace

bool PacedEeprom::Attach(avr_t* avr) {
  auto* port = reinterpret_cast<avr_eeprom_t*>(FindIo(avr, "eeprom"));
  if (port == nullptr) return false;
  auto& slot = avr->io[AVR_DATA_TO_IO(port->r_eecr)].w;
  // A handler registered with another parameter is not simavr's EEPROM one. A second Attach fails
  // here too, as the slot then holds a PacedEeprom.
  if (slot.param != port) return false;
  avr_ = avr;
  port_ = port;
  slot.c = OnControlWrite;
  // The chip keeps this raw pointer, so the object must neither move nor die while the chip runs.
  slot.param = this;
  return true;
}

// EECR written by the firmware. As on the chip: EEMPE arms EEPE for four
// cycles; EEPE then starts a write of EEDR at EEAR in the EEPM mode, and
// stays set until it is done; while one is under way a new one cannot
// start and a read gets nothing.
void PacedEeprom::OnControlWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param) {
  auto* e = static_cast<PacedEeprom*>(param);
  avr_eeprom_t* p = e->port_;
  // Taken before the store below overwrites EEMPE: a single write that sets both EEMPE and EEPE
  // only arms.
  const bool armed = avr_regbit_get(avr, p->eempe);
  avr->data[addr] = v;
  if (!armed && avr_regbit_get(avr, p->eempe))
    avr_cycle_timer_register(avr, kMasterWindowCycles, DisarmMaster, e);
  std::uint16_t address = avr->data[p->r_eearl];
  if (p->r_eearh) address = static_cast<std::uint16_t>(address | avr->data[p->r_eearh] << 8);
  // Wraps the address, which needs a power-of-two size: with 1024 bytes, 1029 becomes 5.
  address = static_cast<std::uint16_t>(address & (p->size - 1));
  if (!e->busy_ && armed && avr_regbit_get(avr, p->eepe)) {
    avr_regbit_clear(avr, p->eempe);
    const int mode = avr_regbit_get(avr, p->eepm[0]) | avr_regbit_get(avr, p->eepm[1]) << 1;
    e->Start(address, avr->data[p->r_eedr], mode);
  }
  // The store above let the firmware's own EEPE bit in. It is put back to match `busy_`, so the
  // firmware can neither end a write early nor fake one.
  if (e->busy_) {
    avr_regbit_set(avr, p->eepe);
  } else {
    avr_regbit_clear(avr, p->eepe);
  }
  if (avr_regbit_get(avr, p->eere)) {
    if (!e->busy_) avr->data[p->r_eedr] = p->eeprom[address];
    avr_regbit_clear(avr, p->eere);
  }
}

avr_cycle_count_t PacedEeprom::DisarmMaster(avr_t* avr, avr_cycle_count_t, void* param) {
  avr_regbit_clear(avr, static_cast<PacedEeprom*>(param)->port_->eempe);
  return 0;
}

// Latches address, value and mode, so the firmware may change EEAR and EEDR while the write runs.
void PacedEeprom::Start(std::uint16_t address, std::uint8_t value, int mode) {
  busy_ = true;
  address_ = address;
  value_ = value;
  mode_ = mode;
  ++writes_;
  const std::uint32_t us = mode == 0 ? kEraseWriteUs : kHalfUs;
  // Kept as an absolute cycle, from which AfterReset works out the time left.
  done_at_ = avr_->cycle + UsToCycles(avr_, us);
  avr_cycle_timer_register(avr_, done_at_ - avr_->cycle, WriteDone, this);
  // `writes_` is already at least 1 here, so a `cut_at_` of 0 never matches. For an erase and
  // write the cut falls after 1700 of 3400 us, while `busy_` still holds.
  if (writes_ == cut_at_) {
    cut_pending_ = true;
    cut_at_cycle_ = avr_->cycle + UsToCycles(avr_, us / 2);
    avr_cycle_timer_register(avr_, cut_at_cycle_ - avr_->cycle, CutNow, this);
  }
}

avr_cycle_count_t PacedEeprom::WriteDone(avr_t* avr, avr_cycle_count_t, void* param) {
  auto* e = static_cast<PacedEeprom*>(param);
  avr_eeprom_t* p = e->port_;
  std::uint8_t& byte = p->eeprom[e->address_];
  if (e->mode_ == 0) byte = e->value_;
  if (e->mode_ == 1) byte = 0xFF;
  // Programming alone can only clear bits: 0xF0 written with 0x3C gives 0x30.
  if (e->mode_ == 2) byte &= e->value_;
  e->busy_ = false;
  avr_regbit_clear(avr, p->eepe);
  avr_raise_interrupt(avr, &p->ready);
  return 0;
}

// Only raises the flag; the power goes when the caller sees cut_due() and acts on it.
avr_cycle_count_t PacedEeprom::CutNow(avr_t*, avr_cycle_count_t, void* param) {
  auto* e = static_cast<PacedEeprom*>(param);
  e->cut_pending_ = false;
  e->cut_due_ = true;
  return 0;
}

void PacedEeprom::AfterReset() {
  if (!busy_) return;
  avr_regbit_set(avr_, port_->eepe);
  const avr_cycle_count_t now = avr_->cycle;
  // The cycles are unsigned, so a moment already past would wrap to a huge delay; it gets one
  // cycle instead.
  avr_cycle_timer_register(avr_, done_at_ > now ? done_at_ - now : 1, WriteDone, this);
  if (cut_pending_)
    avr_cycle_timer_register(avr_, cut_at_cycle_ > now ? cut_at_cycle_ - now : 1, CutNow, this);
}

void PacedEeprom::PowerLost() {
  // A write-only operation has no erase phase, so its byte keeps the old value. `writes_` is not
  // wound back, so the same cut does not come twice.
  if (busy_ && mode_ != 2) port_->eeprom[address_] = 0xFF;
  busy_ = false;
  cut_pending_ = cut_due_ = false;
  avr_cycle_timer_cancel(avr_, WriteDone, this);
  avr_cycle_timer_cancel(avr_, CutNow, this);
}

namespace {

// simavr's SPM handler, which this wraps; one chip per process.
int (*g_spm_ioctl)(avr_io_t*, std::uint32_t, void*) = nullptr;

int PacedSpm(avr_io_t* io, std::uint32_t ctl, void* param) {
  auto* flash = reinterpret_cast<avr_flash_t*>(io);
  avr_t* avr = io->avr;
  // Judged before the wrapped handler runs, since that may clear these bits. Filling the page
  // buffer sets neither PGERS nor PGWRT and costs no extra time.
  const bool page_op = ctl == AVR_IOCTL_FLASH_SPM && avr_regbit_get(avr, flash->selfprgen) &&
                       (avr_regbit_get(avr, flash->pgers) || avr_regbit_get(avr, flash->pgwrt));
  const int r = g_spm_ioctl(io, ctl, param);
  if (page_op) avr->cycle += UsToCycles(avr, kSpmPageUs);
  return r;
}

}  // namespace

bool PaceSelfProgramming(avr_t* avr) {
  avr_io_t* io = FindIo(avr, "flash");
  if (io == nullptr || io->ioctl == nullptr) return false;
  // Without this test a second call would save PacedSpm as its own inner handler, and the next SPM
  // would recurse without end.
  if (io->ioctl != PacedSpm) {
    g_spm_ioctl = io->ioctl;
    io->ioctl = PacedSpm;
  }
  return true;
}

bool LoadBootloader(avr_t* avr, const std::string& path, std::uint32_t start, std::string* err) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *err = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  std::vector<std::uint8_t> image;
  std::string why;
  if (!ParseIntelHex(text, &image, &why)) {
    *err = path + ": " + why;
    return false;
  }
  if (image.size() > kFlashSize) {
    *err = path + " runs past the end of the flash";
    return false;
  }
  // Addresses rise, so code below `start` is met before the first byte is stored, and a refused
  // file leaves the flash untouched.
  for (std::uint32_t a = 0; a < image.size(); ++a) {
    if (a < start && image[a] != 0xFF) {
      *err = path + " has code outside the boot section";
      return false;
    }
    if (a >= start) avr->flash[a] = image[a];
  }
  return true;
}

void BootFrom(avr_t* avr, std::uint32_t start) {
  // Code may run anywhere up to the end of flash.
  avr->codeend = kFlashSize - 1;
  // `reset_pc` serves later resets, `pc` a start without one.
  avr->reset_pc = start;
  avr->pc = start;
}

void SetResetCause(avr_t* avr, ResetCause cause) {
  // Stored past the write handler, which could only clear flags.
  avr->data[kMcusr] = cause == ResetCause::kPowerOn ? kPorf : kExtrf;
}

namespace {

void OnResetFlagsWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void*) {
  // With both flags set (0x03), writing 0xFE leaves 0x02.
  avr->data[addr] &= v;
}

}  // namespace

bool GuardResetFlags(avr_t* avr) {
  // Also false on a second call, since the slot then holds our own handler.
  if (avr->io[AVR_DATA_TO_IO(kMcusr)].w.c != nullptr) return false;
  avr_register_io_write(avr, kMcusr, OnResetFlagsWrite, nullptr);
  return true;
}

void SetResetValues(avr_t* avr) { avr->data[kUcsr0b] = 0; }

std::uint32_t ChipBaud(avr_t* avr) {
  if (!(avr->data[kUcsr0b] & (kRxen0 | kTxen0))) return 0;
  // UBRR0 has 12 bits. With U2X0 set and UBRR0 at 16, 16 MHz gives 16000000 / (8 * 17) = 117647
  // baud.
  const std::uint32_t ubrr = avr->data[kUbrr0l] | (avr->data[kUbrr0h] & 0x0F) << 8;
  const std::uint32_t divisor = (avr->data[kUcsr0a] & kU2x0) ? 8 : 16;
  return avr->frequency / (divisor * (ubrr + 1));
}

bool ChipTransmits(avr_t* avr) { return (avr->data[kUcsr0b] & kTxen0) != 0; }

bool SpeedsMatch(std::uint32_t a, std::uint32_t b) {
  // 0 means off or unknown, which matches nothing, not even another 0.
  if (a == 0 || b == 0) return false;
  const double ratio = static_cast<double>(a) / b;
  // 117647 against 115200 is 1.021 and passes; 125000 is 1.085 and fails.
  return ratio > 0.96 && ratio < 1.04;
}

}  // namespace nano_sim
