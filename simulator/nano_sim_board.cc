#include "simulator/nano_sim_board.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "avr_ioport.h"
#include "avr_twi.h"
#include "avr_uart.h"
#include "sim_cycle_timers.h"

namespace nano_sim {

namespace {

constexpr int kLedPin = 5;  // D13 is PB5
constexpr int kSdaPin = 4;  // A4 is PC4
constexpr int kSclPin = 5;  // A5 is PC5
// Data-space addresses of the ATmega328P registers the bus pins need.
constexpr int kPinC = 0x26, kDdrC = 0x27, kPortC = 0x28, kTwcr = 0xBC;
constexpr std::uint8_t kTwen = 1 << 2;
// The sensor's data registers: accelerometer, temperature and gyro.
constexpr std::uint8_t kDataFirst = Mpu6050::kAccelXoutH, kDataEnd = Mpu6050::kGyroXoutH + 6;

constexpr avr_cycle_count_t kSliceCycles =
    static_cast<avr_cycle_count_t>(kSliceNs * kFrequency / kSecond);

// The chip's own reset, wrapped to see every reset: ours, and the
// watchdog's (with which a bootloader hands over to the firmware).
void (*g_core_reset)(avr_t*) = nullptr;
Nano* volatile g_nano = nullptr;

void OnCoreReset(avr_t* avr) {
  if (g_core_reset != nullptr) g_core_reset(avr);
  if (g_nano != nullptr) g_nano->reset_seen = true;
}

// The core calls this when the firmware sleeps until the next interrupt;
// the main loop does all the waiting, so here nothing happens and the
// simulated clock simply jumps ahead.
void NoSleep(avr_t*, avr_cycle_count_t) {}

// A timer at every slice boundary, so that a jump over a sleep ends there
// instead of running into the next slice before the wall clock has.
avr_cycle_count_t SliceBoundary(avr_t*, avr_cycle_count_t when, void*) {
  return when + kSliceCycles;
}

// UART0 without simavr's own console echo and its sleep while polled (a
// reset brings the flags back).
void SetUartFlags(avr_t* avr) {
  std::uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

// Keeps what the firmware prints, for the pty and the truth log.
void OnUartOutput(avr_irq_t*, std::uint32_t value, void* param) {
  auto* nano = static_cast<Nano*>(param);
  if (!ChipTransmits(nano->avr)) return;
  const char c = static_cast<char>(value & 0xFF);
  nano->out.push_back(c);
  nano->truth.Printed(c);
}

void OnUartXon(avr_irq_t*, std::uint32_t, void* param) {
  auto* nano = static_cast<Nano*>(param);
  nano->xon = true;
  FeedUart(nano);
}

void OnUartXoff(avr_irq_t*, std::uint32_t, void* param) { static_cast<Nano*>(param)->xon = false; }

void OnLed(avr_irq_t*, std::uint32_t value, void* param) {
  auto* nano = static_cast<Nano*>(param);
  int on = value != 0;
  if (nano->led >= 0 && on != nano->led) ++nano->led_changes;
  nano->led = on;
}

// SDA as the chip's PC4 reads it while the TWI is off: the pull-up holds
// it high unless the sensor pulls it low.
void UpdateSda(Nano* nano) {
  const bool high = !nano->mpu->holding_sda();
  if (high != nano->sda) {
    nano->sda = high;
    avr_raise_irq(nano->sda_in, high ? 1 : 0);
  }
  // simavr keeps an input pin's level in PIN; set it again after every
  // write to the port, which may have touched it.
  std::uint8_t& pin = nano->avr->data[kPinC];
  pin = static_cast<std::uint8_t>(high ? pin | (1 << kSdaPin) : pin & ~(1 << kSdaPin));
}

// SCL (PC5) driven by the firmware as a plain pin: high when an input (the
// pull-up) or an output set high. Each rising edge while the TWI is off is
// a clock pulse for the sensor.
void SclChanged(Nano* nano, std::uint8_t ddr, std::uint8_t port) {
  const bool high = !(ddr & (1 << kSclPin)) || (port & (1 << kSclPin));
  if (high && !nano->scl && !(nano->avr->data[kTwcr] & kTwen)) nano->mpu->ClockPulse();
  nano->scl = high;
  UpdateSda(nano);
}

void OnPortCPin(avr_irq_t*, std::uint32_t value, void* param) {
  auto* nano = static_cast<Nano*>(param);
  SclChanged(nano, nano->avr->data[kDdrC], value ? 1 << kSclPin : 0);
}

void OnPortCDirection(avr_irq_t*, std::uint32_t value, void* param) {
  auto* nano = static_cast<Nano*>(param);
  SclChanged(nano, static_cast<std::uint8_t>(value), nano->avr->data[kPortC]);
}

// The TWI master's messages. The chip expects its answers (ACK, read data)
// from inside this callback, before the message returns. While the sensor
// holds SDA low nothing gets through: the address is never acknowledged.
void OnTwiMessage(avr_irq_t*, std::uint32_t value, void* param) {
  auto* nano = static_cast<Nano*>(param);
  Mpu6050* mpu = nano->mpu;
  avr_twi_msg_irq_t m;
  m.u.v = value;
  const std::uint8_t addr = m.u.twi.addr;
  const double t = nano->Seconds();
  if (m.u.twi.msg & TWI_COND_STOP) mpu->Stop();
  if ((m.u.twi.msg & TWI_COND_START) && mpu->Start(addr, nano->SensorAnswers(t), t)) {
    avr_raise_irq(nano->twi_reply, avr_twi_irq_msg(TWI_COND_ACK, addr, 1));
    if (mpu->reading() && mpu->pointer() == Mpu6050::kAccelXoutH)
      nano->truth.SensorRead(t, nano->motion->At(t));
  }
  if (!mpu->selected()) return;
  if (m.u.twi.msg & TWI_COND_WRITE) {
    mpu->Write(m.u.twi.data);
    avr_raise_irq(nano->twi_reply, avr_twi_irq_msg(TWI_COND_ACK, addr, 1));
  }
  if (m.u.twi.msg & TWI_COND_READ) {
    const std::uint8_t reg = mpu->pointer();
    std::uint8_t byte = mpu->Read();
    if (reg >= kDataFirst && reg < kDataEnd && nano->DataReadsZero(t)) byte = 0;
    avr_raise_irq(nano->twi_reply, avr_twi_irq_msg(TWI_COND_READ, addr, byte));
  }
}

// Puts the sensor to sleep as a glitch that sets its sleep bit would: a
// write of PWR_MGMT_1 that keeps its other bits. Only between two
// transfers of the firmware's, whose register pointer it would move.
bool PutSensorToSleep(Nano* nano, double t) {
  Mpu6050* mpu = nano->mpu;
  if (mpu->selected()) return false;
  const std::uint8_t power = mpu->reg(Mpu6050::kPwrMgmt1);
  if (mpu->Start(Mpu6050::kAddress << 1, true, t)) {
    mpu->Write(Mpu6050::kPwrMgmt1);
    mpu->Write(static_cast<std::uint8_t>(power | Mpu6050::kSleep));
    mpu->Stop();
  }
  return true;
}

// Puts the sensor on the chip's TWI bus, and its bus lines on PC4 and PC5
// as plain pins, for a firmware that clocks a stuck bus free.
void WireSensor(Nano* nano) {
  avr_t* avr = nano->avr;
  static const char* kTwiNames[] = {"mpu6050.twi.in", "mpu6050.twi.out"};
  avr_irq_t* twi = avr_alloc_irq(&avr->irq_pool, 0, 2, kTwiNames);
  nano->twi_reply = twi;
  avr_connect_irq(twi, avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_INPUT));
  avr_connect_irq(avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT), twi + 1);
  avr_irq_register_notify(twi + 1, OnTwiMessage, nano);
  nano->sda_in = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('C'), kSdaPin);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('C'), kSclPin), OnPortCPin,
                          nano);
  avr_irq_register_notify(
      avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('C'), IOPORT_IRQ_DIRECTION_ALL), OnPortCDirection,
      nano);
  nano->sda = false;
  UpdateSda(nano);
}

// Connects the chip's UART (both ways, with its XON/XOFF) and the LED on D13.
void WireUartAndLed(Nano* nano) {
  avr_t* avr = nano->avr;
  SetUartFlags(avr);
  nano->uart_in = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          OnUartOutput, nano);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          OnUartXon, nano);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          OnUartXoff, nano);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), kLedPin), OnLed, nano);
}

// Whether a fault of kind `kind` lasting a time holds at `t`.
bool During(const std::vector<Fault>& faults, Fault::Kind kind, double t) {
  for (const Fault& f : faults) {
    if (f.kind == kind && t >= f.start && t < f.start + f.length) return true;
  }
  return false;
}

}  // namespace

bool Nano::SensorAnswers(double t) const {
  if (sensor_after < 0 || t < sensor_after) return false;
  return !During(faults, Fault::kNack, t);
}

bool Nano::DataReadsZero(double t) const { return During(faults, Fault::kZeroData, t); }

bool InitNano(const Options& o, avr_t* avr, Mpu6050* mpu, const Motion* motion, StackWatch* stack,
              Nano* nano) {
  std::string error;
  if (!o.truth.empty() && !nano->truth.Open(o.truth, &error)) {
    std::fprintf(stderr, "nano_sim: %s\n", error.c_str());
    return false;
  }
  nano->avr = avr;
  nano->mpu = mpu;
  nano->motion = motion;
  nano->sensor_after = o.sensor_after;
  nano->faults = o.faults;
  nano->base_cycle = avr->cycle;
  if (o.bootloader != nullptr) nano->boot_start = o.bootloader->start;
  nano->in_boot = avr->pc >= nano->boot_start;
  nano->starts = nano->in_boot ? 0 : 1;
  nano->eeprom.CutAtByte(o.cut_eeprom);
  if (!o.report_stack.empty()) nano->stack = stack;
  if (!nano->eeprom.Attach(avr)) {
    std::fprintf(stderr, "nano_sim: simavr's ATmega328P has no EEPROM to pace\n");
    return false;
  }
  if (!GuardResetFlags(avr)) {
    std::fprintf(stderr, "nano_sim: simavr's ATmega328P already handles MCUSR's writes\n");
    return false;
  }
  SetResetValues(avr);
  g_nano = nano;
  g_core_reset = avr->reset;
  avr->reset = OnCoreReset;
  avr->sleep = NoSleep;
  avr_cycle_timer_register(avr, kSliceCycles, SliceBoundary, nullptr);
  WireSensor(nano);
  WireUartAndLed(nano);
  return true;
}

void DetachBoard(Nano* nano) {
  if (g_nano == nano) g_nano = nullptr;
}

std::uint8_t Garbled(std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); }

void FeedUart(Nano* nano) {
  while (nano->xon && !nano->in.empty()) {
    std::uint8_t byte = nano->in.front();
    nano->in.pop_front();
    if (!nano->HostUnderstood()) byte = Garbled(byte);
    ++nano->received;
    avr_raise_irq(nano->uart_in, byte);
  }
}

void ApplyFaults(Nano* nano, double t) {
  for (Fault& f : nano->faults) {
    if (!f.begun && t >= f.start) {
      f.begun = true;
      if (f.kind == Fault::kPowerLoss) nano->mpu->SetPowered(false);
      if (f.kind == Fault::kStuckSda) nano->mpu->HoldSda(f.pulses);
      if (f.kind == Fault::kSleep) f.begun = PutSensorToSleep(nano, t);
    }
    if (f.begun && !f.ended && f.kind == Fault::kPowerLoss && t >= f.start + f.length) {
      f.ended = true;
      nano->mpu->SetPowered(true);
    }
  }
  UpdateSda(nano);
}

// What a reset undid of ours: the slice timer, the UART's flags, a write to
// the EEPROM under way, the sensor's SDA on PC4; and the registers simavr
// resets to other values than the chip. Without a bootloader it starts the
// firmware.
void AfterChipReset(Nano* nano) {
  nano->reset_seen = false;
  SetResetValues(nano->avr);
  avr_cycle_timer_register(nano->avr, kSliceCycles, SliceBoundary, nullptr);
  SetUartFlags(nano->avr);
  nano->eeprom.AfterReset();
  nano->xon = true;
  nano->truth.Restarted();
  nano->scl = true;
  nano->sda = !nano->sda;  // raise PC4 again
  UpdateSda(nano);
  nano->in_boot = nano->avr->pc >= nano->boot_start;
  if (nano->boot_start >= 0x8000) {
    ++nano->starts;
    nano->last_start = nano->Seconds();
  }
}

bool FirmwareInFlash(const avr_t* avr) { return avr->flash[0] != 0xff || avr->flash[1] != 0xff; }

void ResetChip(Nano* nano, std::int64_t now_ns, ResetCause cause) {
  avr_reset(nano->avr);
  nano->base_ns = now_ns;
  nano->base_cycle = nano->avr->cycle;
  SetResetCause(nano->avr, cause);
  if (cause == ResetCause::kPowerOn)
    std::memset(nano->avr->data + nano->avr->ioend + 1, 0, nano->avr->ramend - nano->avr->ioend);
  nano->in.clear();
  AfterChipReset(nano);
}

}  // namespace nano_sim
