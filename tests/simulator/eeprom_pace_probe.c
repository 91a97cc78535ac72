/* A tiny ATmega328P program for the simulated Nano's EEPROM, run by
 * nano_sim_test.cc: at once it writes 0xA0, 0xA1, ... into EEPROM bytes 0
 * to 15 through avr-libc (which waits for each write before the next),
 * then prints "R", the time that took in units of 4 us (Timer 1 at clock/64)
 * and a newline, at 115200 baud. On the chip each byte takes 3.4 ms. */
#include <avr/eeprom.h>
#include <avr/io.h>
#include <stdint.h>

static void Send(char c) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = (unsigned char)c;
}

int main(void) {
  TCCR1B = _BV(CS11) | _BV(CS10);
  for (uint8_t i = 0; i < 16; ++i) eeprom_write_byte((uint8_t *)(uintptr_t)i, 0xA0 + i);
  eeprom_busy_wait();
  uint16_t ticks = TCNT1;
  UCSR0A = _BV(U2X0);
  UBRR0 = 16; /* 115200 baud at 16 MHz, double speed */
  UCSR0B = _BV(TXEN0);
  Send('R');
  char digits[6];
  int n = 0;
  do {
    digits[n++] = (char)('0' + ticks % 10);
    ticks /= 10;
  } while (ticks != 0);
  while (n > 0) Send(digits[--n]);
  Send('\n');
  for (;;) {
  }
}
