/* A tiny ATmega328P program for the simulated Nano's resets, run by
 * nano_sim_test.cc. It has no C runtime, so nothing but a reset sets its
 * stack pointer. At each start it prints, at 115200 baud, the stack pointer
 * and MCUSR (M) as it found them, and what MCUSR reads once written 0 and
 * then all ones (A; a write can only clear its flags): "SP=08FF M=02 A=00"
 * and a newline. Then it moves the stack pointer down and lets the watchdog
 * reset the chip 16 ms later. */
#include <avr/io.h>
#include <avr/wdt.h>
#include <stdint.h>

static void Send(char c) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = (unsigned char)c;
}

static void Digit(uint8_t v) { Send((char)(v < 10 ? '0' + v : 'A' + v - 10)); }

static void Hex(uint8_t v) {
  Digit(v >> 4);
  Digit(v & 0x0F);
}

static void Field(char a, char b, uint8_t high, uint8_t low, uint8_t wide) {
  Send(a);
  if (b) Send(b);
  Send('=');
  if (wide) Hex(high);
  Hex(low);
}

/* The reset vector. */
void Start(void) __attribute__((naked, noreturn, section(".vectors")));
void Start(void) {
  __asm__ __volatile__("clr __zero_reg__");
  const uint8_t sph = SPH, spl = SPL, cause = MCUSR;
  MCUSR = 0;
  MCUSR = 0xFF;
  const uint8_t after = MCUSR;
  UCSR0A = _BV(U2X0);
  UBRR0 = 16; /* 115200 baud at 16 MHz, double speed */
  UCSR0B = _BV(TXEN0);
  Field('S', 'P', sph, spl, 1);
  Send(' ');
  Field('M', 0, 0, cause, 0);
  Send(' ');
  Field('A', 0, 0, after, 0);
  Send('\n');
  while (!(UCSR0A & _BV(TXC0))) {
  }
  SP = 0x0300;
  wdt_enable(WDTO_15MS);
  for (;;) {
  }
}
