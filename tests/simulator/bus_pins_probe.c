/* A tiny ATmega328P program for the simulated Nano's bus pins, run by
 * nano_sim_test.cc: with the I2C unit off, it prints 'H' or 'L' for the
 * level it reads on SDA (A4, PC4), then gives SCL (A5, PC5) one clock pulse
 * (driven low, then let go to the pull-up), about every 5 ms, at
 * 115200 baud. */
#include <avr/io.h>
#include <util/delay.h>

static void Send(char c) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = (unsigned char)c;
}

int main(void) {
  UCSR0A = _BV(U2X0);
  UBRR0 = 16; /* 115200 baud at 16 MHz, double speed */
  UCSR0B = _BV(TXEN0);
  DDRC &= (unsigned char)~(_BV(PC4) | _BV(PC5));
  PORTC |= _BV(PC4) | _BV(PC5);
  for (;;) {
    Send((PINC & _BV(PC4)) ? 'H' : 'L');
    PORTC &= (unsigned char)~_BV(PC5);
    DDRC |= _BV(PC5);
    _delay_us(5);
    DDRC &= (unsigned char)~_BV(PC5);
    PORTC |= _BV(PC5);
    _delay_ms(5);
  }
}
