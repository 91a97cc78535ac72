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
// The on-board LED (D13): steady on while the sensor answers and lines go
// out; blinking fast (5 times a second) while the sensor is missing or does
// not answer. Then nothing is printed, and the sensor is tried again about
// once a second; lines start as soon as it answers.
//
// Keep the board still for the first half second after power-up: the gyro's
// offset is learnt then (see attitude.h). Until it is, the angles follow
// gravity alone, which is right for a board held still.

#include <Arduino.h>
#include <Wire.h>
#include <avr/sleep.h>

#include "attitude.h"

#ifndef MPU_ADDRESS
#define MPU_ADDRESS 0x68
#endif

// MPU-6050 registers.
const uint8_t MPU_SMPLRT_DIV = 0x19;
const uint8_t MPU_CONFIG = 0x1A;
const uint8_t MPU_GYRO_CONFIG = 0x1B;
const uint8_t MPU_ACCEL_CONFIG = 0x1C;
const uint8_t MPU_ACCEL_XOUT_H = 0x3B;  // then accel Y, Z, temperature, gyro X, Y, Z
const uint8_t MPU_PWR_MGMT_1 = 0x6B;
const uint8_t MPU_WHO_AM_I = 0x75;

const uint8_t kSampleBytes = 14;
const uint32_t kBaud = 115200;
const uint16_t kPeriodMs = 20;   // 50 lines a second
const uint16_t kRetryMs = 1000;  // how often a missing sensor is tried again
const uint16_t kWakeMs = 100;    // gyro start-up after waking, with margin
const uint16_t kBlinkHalfPeriodMs = 100;
const uint32_t kWireTimeoutUs = 5000;  // a stuck bus is reset after this long

Attitude attitude(kPeriodMs / 1000.0f, 0.5f);
bool sensor_ok = false;
uint32_t next_sample_ms = 0;
uint32_t next_try_ms = 0;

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

// Checks that an MPU-6050 answers, wakes it and sets its ranges. The chip
// powers up asleep, so this is also what every retry does.
bool StartSensor() {
  uint8_t who = 0;
  if (!ReadRegisters(MPU_WHO_AM_I, &who, 1)) return false;
  // Modules sold as MPU-6050 often carry a compatible chip of the same
  // family that reports another identity: 0x70 (MPU-6500), 0x72 and 0x98
  // are seen on such clones. Their registers used here are the same. The
  // register holds 0x68 even when AD0 moves the address to 0x69.
  if (who != 0x68 && who != 0x70 && who != 0x72 && who != 0x98) return false;
  return WriteRegister(MPU_PWR_MGMT_1, 0x01) &&   // awake, clocked from the X gyro
         WriteRegister(MPU_CONFIG, 0x03) &&       // low-pass at about 44 Hz
         WriteRegister(MPU_SMPLRT_DIV, 0x04) &&   // 200 samples a second
         WriteRegister(MPU_GYRO_CONFIG, 0x00) &&  // +-250 deg/s
         WriteRegister(MPU_ACCEL_CONFIG, 0x00);   // +-2 g
}

bool ReadSample(RawSample* s) {
  uint8_t b[kSampleBytes];
  if (!ReadRegisters(MPU_ACCEL_XOUT_H, b, kSampleBytes)) return false;
  // Big-endian pairs; bytes 6 and 7 are the temperature, not used here.
  s->ax = (int16_t)(b[0] << 8 | b[1]);
  s->ay = (int16_t)(b[2] << 8 | b[3]);
  s->az = (int16_t)(b[4] << 8 | b[5]);
  s->gx = (int16_t)(b[8] << 8 | b[9]);
  s->gy = (int16_t)(b[10] << 8 | b[11]);
  s->gz = (int16_t)(b[12] << 8 | b[13]);
  return true;
}

void PrintAngles() {
  Serial.print(attitude.pitch(), 2);
  Serial.print('\t');
  Serial.print(attitude.roll(), 2);
  Serial.print(F("\r\n"));
}

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
  Serial.begin(kBaud);
  Wire.begin();
  Wire.setClock(400000);
  // Without a time-out a sensor that holds SDA low would hang the board in
  // the middle of a transfer; with it, the transfer fails and the bus is
  // reset.
  Wire.setWireTimeout(kWireTimeoutUs, true);
  next_try_ms = millis();
}

void loop() {
  const uint32_t now = millis();
  if (sensor_ok) {
    if (Reached(now, next_sample_ms)) {
      // A fixed period from the first sample on, so the rate does not drift;
      // after a long stall the schedule restarts instead of bursting.
      next_sample_ms += kPeriodMs;
      if (Reached(now, next_sample_ms)) next_sample_ms = now + kPeriodMs;
      RawSample s;
      if (ReadSample(&s)) {
        if (attitude.Update(s)) PrintAngles();
      } else {
        sensor_ok = false;  // lost: say so with the LED, try again later
        next_try_ms = now + kRetryMs;
      }
    }
  } else {
    digitalWrite(LED_BUILTIN, (now / kBlinkHalfPeriodMs) % 2 ? HIGH : LOW);
    if (Reached(now, next_try_ms)) {
      next_try_ms = now + kRetryMs;
      if (StartSensor()) {
        sensor_ok = true;
        attitude.Reset();
        next_sample_ms = millis() + kWakeMs;
        digitalWrite(LED_BUILTIN, HIGH);
      }
    }
  }
  // Nothing to do until the next timer tick (about 1 ms) or serial
  // interrupt: idle the CPU instead of spinning.
  set_sleep_mode(SLEEP_MODE_IDLE);
  sleep_mode();
}
