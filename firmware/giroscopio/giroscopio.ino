// Firmware of the attitude board: an Arduino Nano (ATmega328P, 16 MHz) with
// an MPU-6050 on I2C. Prints the board's pitch and roll in degrees, as
// "pitch TAB roll CR LF" with two decimals, 50 lines a second on Serial at
// 115200 baud, for the desktop program to show.
//
// Wiring (MPU-6050 module -> Nano): VCC -> 5V, GND -> GND, SDA -> A4,
// SCL -> A5, AD0 -> GND (address 0x68). A module with AD0 tied high answers
// at 0x69: set MPU_ADDRESS below, or build with -DMPU_ADDRESS=0x69.
//
// Axes: lay the board flat with the sensor's X arrow pointing forward; that
// edge is the nose. X points to the nose, Y to the left, Z up. Pitch is
// positive nose up and negative nose down; roll is positive with the right
// side down and negative tilted to the left.
//
// The on-board LED (D13):
//   steady on        lines go out, the gyro's offset is known;
//   slow blink (1/s) lines go out, but the gyro's offset is not learnt yet:
//                    hold the board still for half a second;
//   fast blink (5/s) the sensor is missing, does not answer, or has lost
//                    power (it then answers asleep, or reads zeros): no
//                    lines, and it is set up again every quarter second
//                    until it answers properly;
//   one short flash a second: the sensor holds the I2C bus (SDA low) and
//                    nine clock pulses did not free it; no lines.
//
// The calibration made with the calibration tool (the accelerometer's
// offsets, scales and cross-axis, and the gyro's offset, scales and
// cross-axis) is kept in EEPROM and applied from power-up on (see
// calibration.h, command.h and command_handler.h).
// The sensor samples 200 times a second, with its low-pass at about 10 Hz;
// the board reads each sample as soon as the chip has it (its data-ready
// status, polled over I2C: the module's INT pin is not wired), so every
// reading is as fresh as the next, and averages four readings for each
// line: vibration of 30 to 50 Hz is filtered out before it can fold down to
// slow, false tilts.

#include <Arduino.h>
#include <Wire.h>
#include <avr/eeprom.h>
#include <avr/sleep.h>

#include "attitude.h"
#include "calibration.h"
#include "command.h"
#include "command_handler.h"

#ifndef MPU_ADDRESS
#define MPU_ADDRESS 0x68
#endif

// MPU-6050 registers.
const uint8_t MPU_SMPLRT_DIV = 0x19;
const uint8_t MPU_CONFIG = 0x1A;
const uint8_t MPU_GYRO_CONFIG = 0x1B;
const uint8_t MPU_ACCEL_CONFIG = 0x1C;
const uint8_t MPU_ACCEL_CONFIG2 = 0x1D;  // MPU-6500 family only
const uint8_t MPU_INT_ENABLE = 0x38;
const uint8_t MPU_INT_STATUS = 0x3A;    // cleared by reading it
const uint8_t MPU_ACCEL_XOUT_H = 0x3B;  // then accel Y, Z, temperature, gyro X, Y, Z
const uint8_t MPU_PWR_MGMT_1 = 0x6B;
const uint8_t MPU_WHO_AM_I = 0x75;
const uint8_t MPU_SLEEP = 0x40;  // in PWR_MGMT_1; set at power-up
// DATA_RDY_EN in INT_ENABLE, DATA_RDY_INT in INT_STATUS: a new sample is in
// the data registers (RAW_RDY on the 6500 family, same place).
const uint8_t MPU_DATA_READY = 0x01;

// The sample rate, the averaging into lines and the scales set up below
// are the protocol's (command.h).
const uint8_t kSampleBytes = 14;
const uint32_t kBaud = 115200;
const uint16_t kRetryMs = 250;         // how often a lost sensor is tried again
const uint16_t kWakeMs = 100;          // gyro start-up after waking, with margin
const uint32_t kWireTimeoutUs = 5000;  // a transfer on a stuck bus fails after this long
// A sensor with no new sample for this long has lost its settings (a
// power loss wakes it asleep, its data-ready off): it is set up again.
const uint8_t kStaleMs = 3 * kSampleMs;
// From this long after a sample on, the loop no longer idles between turns
// (the timer wakes it every 1.024 ms) but asks for the next sample at
// once, so that it is read within one status read of its coming. A
// chip's clock is within a few per cent of the board's.
const uint16_t kAwakeAfterUs = kSampleMs * 1000u - 1500u;
// How far ahead the angles are given (see attitude.h), seconds, so that a
// line shows the attitude at the moment it is sent: the low-pass's delay
// less 2.5 ms, since the four readings' rates turn the attitude on to half
// a reading past the last one. The delay is 13.4 to 13.8 ms in the
// datasheet's table, 15.9 for a single pole at its 10 Hz; between the two,
// the largest error of a 90 deg/s swing on a flawless chip stays within a
// degree. (Adding half a line, to centre it on the time it stands,
// overshoots by more than a degree at 90 deg/s.)
const float kLeadS = 0.013f;

enum State { kLost, kBusHeld, kRunning };

uint8_t ReadEeprom(uint16_t address) { return eeprom_read_byte((const uint8_t*)address); }
bool EepromReady() { return eeprom_is_ready(); }
void WriteEeprom(uint16_t address, uint8_t value) { eeprom_update_byte((uint8_t*)address, value); }
void WriteSerial(char c) { Serial.write(c); }

Attitude attitude(kLineSeconds, kLeadS);
FrameReader command_lines;
CommandHandler commands({ReadEeprom, EepromReady, WriteEeprom, WriteSerial});
State state = kLost;
uint32_t wake_ms = 0;         // no reading before (the gyro starting up)
bool waking = false;          // the status not yet cleared since the start
uint32_t last_sample_ms = 0;  // when the last sample was read
uint32_t last_sample_us = 0;
uint32_t next_try_ms = 0;
uint8_t reads = 0;  // readings summed so far for the next line
int32_t sums[6];

// Whether `now` has reached `due`, across the wrap of millis() too.
bool Reached(uint32_t now, uint32_t due) { return (int32_t)(now - due) >= 0; }

bool WriteRegister(uint8_t reg, uint8_t value) {
  Wire.beginTransmission((uint8_t)MPU_ADDRESS);
  Wire.write(reg);
  Wire.write(value);
  return Wire.endTransmission() == 0;
}

// Reads `n` registers from `reg` on, with the sensor's auto-increment.
bool ReadRegisters(uint8_t reg, uint8_t* out, uint8_t n) {
  Wire.beginTransmission((uint8_t)MPU_ADDRESS);
  Wire.write(reg);
  if (Wire.endTransmission(false) != 0) return false;
  if (Wire.requestFrom((uint8_t)MPU_ADDRESS, n) != n) return false;
  for (uint8_t i = 0; i < n; ++i) out[i] = Wire.read();
  return true;
}

void StartWire() {
  Wire.begin();
  Wire.setClock(400000);
  // Without a time-out a sensor that holds SDA low would hang the board in
  // the middle of a transfer; with it, the transfer fails and the AVR's own
  // I2C unit is reset (the sensor is freed by ClearBus()).
  Wire.setWireTimeout(kWireTimeoutUs, true);
}

// A sensor reset in the middle of a read can be left driving SDA low,
// waiting for clock pulses to finish a byte no one will read. Wire cannot
// free it: with the I2C unit off, SCL is clocked by hand (up to nine
// pulses, as many as a byte and its acknowledge) until SDA is let go, then
// a STOP ends whatever the sensor thought was going on. Returns whether the
// bus is free.
bool ClearBus() {
  Wire.end();
  pinMode(SDA, INPUT_PULLUP);
  pinMode(SCL, INPUT_PULLUP);
  delayMicroseconds(10);
  for (uint8_t i = 0; i < 9 && digitalRead(SDA) == LOW; ++i) {
    digitalWrite(SCL, LOW);  // pull-up off, then drive low: open drain
    pinMode(SCL, OUTPUT);
    delayMicroseconds(5);
    pinMode(SCL, INPUT_PULLUP);
    delayMicroseconds(5);
  }
  const bool free = digitalRead(SDA) == HIGH;
  if (free) {
    // STOP: SDA rises while SCL is high.
    digitalWrite(SDA, LOW);
    pinMode(SDA, OUTPUT);
    delayMicroseconds(5);
    pinMode(SDA, INPUT_PULLUP);
    delayMicroseconds(5);
  }
  StartWire();
  return free;
}

// Checks that an MPU-6050 answers, wakes it and sets it up. The chip powers
// up asleep, so this is also what every retry does.
bool StartSensor() {
  uint8_t who = 0;
  if (!ReadRegisters(MPU_WHO_AM_I, &who, 1)) return false;
  // Modules sold as MPU-6050 often carry a compatible chip of the same
  // family that reports another identity: 0x70 (MPU-6500), 0x72 and 0x98
  // are seen on such clones. The register holds 0x68 even when AD0 moves
  // the address to 0x69.
  if (who != 0x68 && who != 0x70 && who != 0x72 && who != 0x98) return false;
  // Low-pass at about 10 Hz for both gyro and accelerometer (the 6500
  // family sets the accelerometer's apart), sampled 200 times a second.
  bool ok = WriteRegister(MPU_PWR_MGMT_1, 0x01) &&    // awake, clocked from the X gyro
            WriteRegister(MPU_CONFIG, 0x05) &&        // low-pass 10 Hz, 1 kHz inside
            WriteRegister(MPU_SMPLRT_DIV, 0x04) &&    // 1 kHz / 5 = 200 samples a second
            WriteRegister(MPU_GYRO_CONFIG, 0x00) &&   // +-250 deg/s
            WriteRegister(MPU_ACCEL_CONFIG, 0x00) &&  // +-2 g
            WriteRegister(MPU_INT_ENABLE, MPU_DATA_READY);
  // Every chip accepted but the 6050 itself is of the 6500 family.
  if (ok && who != 0x68) ok = WriteRegister(MPU_ACCEL_CONFIG2, 0x05);  // 10 Hz
  return ok;
}

// Reads the six values into `raw` (counts, as the chip gives them). False
// when the sensor does not answer, or answers with all zeros (it has just
// lost power and not been woken).
bool ReadSample(int16_t raw[6]) {
  uint8_t b[kSampleBytes];
  if (!ReadRegisters(MPU_ACCEL_XOUT_H, b, kSampleBytes)) return false;
  // Big-endian pairs; bytes 6 and 7 are the temperature, not used here.
  const uint8_t at[6] = {0, 2, 4, 8, 10, 12};
  bool any = false;
  for (uint8_t i = 0; i < 6; ++i) {
    raw[i] = (int16_t)(b[at[i]] << 8 | b[at[i] + 1]);
    any = any || raw[i] != 0;
  }
  return any;
}

// Whether the sensor is still awake: one that lost power for a moment
// answers again, but asleep and with its settings gone.
bool SensorAwake() {
  uint8_t power = 0;
  return ReadRegisters(MPU_PWR_MGMT_1, &power, 1) && (power & MPU_SLEEP) == 0;
}

// The calibration in force, applied: the accelerometer's with each line,
// the gyro's offset (when measured) as the filter's start. Gravity may have
// moved under the filter, which would take the jump for motion the gyro
// missed: it starts again from the corrected gravity.
void UseCalibration() {
  const BoardCalibration& c = commands.calibration();
  if (c.has_gyro) {
    // The filter takes rates through the gyro's matrix, its offset too.
    float offset[3];
    ApplyMatrix(c.gyro_matrix, c.gyro_offset, offset);
    attitude.UseGyroOffset(offset);
  } else {
    attitude.Reset();
  }
  attitude.Restart();
}

void PrintAngles() {
  Serial.print(attitude.pitch(), 2);
  Serial.print('\t');
  Serial.print(attitude.roll(), 2);
  Serial.print(F("\r\n"));
}

// The sensor is gone, asleep or reading zeros: no more lines until it is
// set up again.
void Lose(uint32_t now) {
  state = kLost;
  commands.StopMeasuring();
  next_try_ms = now + kRetryMs;
}

// One reading of the 200 a second; every fourth makes a line.
void ReadStep(uint32_t now) {
  last_sample_ms = now;
  last_sample_us = micros();
  int16_t raw[6];
  if (!ReadSample(raw)) return Lose(now);
  for (uint8_t i = 0; i < 6; ++i) sums[i] += raw[i];
  if (++reads < kReadsPerLine) return;
  reads = 0;
  // Checked before each line, so no line comes from a sensor that has
  // reset (its data registers may hold zeros or old values).
  if (!SensorAwake()) return Lose(now);
  commands.Counts(sums, kReadsPerLine);
  float accel[3], gyro[3];
  for (uint8_t i = 0; i < 3; ++i) {
    accel[i] = sums[i] / (kReadsPerLine * kCountsPerG);
    gyro[i] = sums[i + 3] / (kReadsPerLine * kCountsPerDps);
    sums[i] = sums[i + 3] = 0;
  }
  commands.Sample(accel, gyro);
  const BoardCalibration& c = commands.calibration();
  Reading r;
  ApplyCalibration(c.accel, accel, r.accel);
  ApplyMatrix(c.gyro_matrix, gyro, r.gyro);
  float latest[3];  // the last sample's rate
  for (uint8_t i = 0; i < 3; ++i) latest[i] = raw[i + 3] / kCountsPerDps;
  ApplyMatrix(c.gyro_matrix, latest, r.gyro_now);
  if (attitude.Update(r)) PrintAngles();
}

// Asks the sensor whether it has a new sample, and reads it at once if so.
void PollSensor(uint32_t now) {
  uint8_t status;
  if (!ReadRegisters(MPU_INT_STATUS, &status, 1)) return Lose(now);
  if (waking) {
    // A sample latched during the start-up wait is old by now: the first
    // one read is the next.
    waking = false;
    last_sample_ms = now;
    return;
  }
  if (status & MPU_DATA_READY) return ReadStep(now);
  if (Reached(now, last_sample_ms + kStaleMs)) Lose(now);
}

// Whether the next sample is near: the loop then asks for it without idling.
bool SampleNear() {
  return state == kRunning && !waking && micros() - last_sample_us >= kAwakeAfterUs;
}

void TryToStart(uint32_t now) {
  next_try_ms = now + kRetryMs;
  if (!ClearBus()) {
    state = kBusHeld;
    return;
  }
  if (!StartSensor()) {
    state = kLost;
    return;
  }
  state = kRunning;
  attitude.Restart();  // same sensor or not, its offset is learnt again if wrong
  reads = 0;
  for (uint8_t i = 0; i < 6; ++i) sums[i] = 0;
  wake_ms = millis() + kWakeMs;
  waking = true;
}

void ShowState(uint32_t now) {
  bool on;
  switch (state) {
    case kRunning:
      on = attitude.gyro_known() || (now / 500) % 2 == 0;
      break;
    case kBusHeld:
      on = now % 1000 < 100;
      break;
    default:
      on = (now / 100) % 2 == 0;
      break;
  }
  digitalWrite(LED_BUILTIN, on ? HIGH : LOW);
}

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
  Serial.begin(kBaud);
  commands.Load();
  UseCalibration();
  StartWire();
  next_try_ms = millis();
}

void loop() {
  while (Serial.available() > 0) {
    if (command_lines.Feed((uint8_t)Serial.read()) && commands.Run(command_lines.words()))
      UseCalibration();
  }
  if (commands.Step()) UseCalibration();
  const uint32_t now = millis();
  if (state == kRunning) {
    // The sensor paces the readings: its own clock, one sample each.
    if (Reached(now, wake_ms)) PollSensor(now);
  } else if (Reached(now, next_try_ms)) {
    TryToStart(now);
  }
  ShowState(now);
  if (SampleNear()) return;
  // Nothing to do until the next timer tick (about 1 ms) or serial
  // interrupt: idle the CPU instead of spinning.
  set_sleep_mode(SLEEP_MODE_IDLE);
  sleep_mode();
}
