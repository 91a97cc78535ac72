/* A tiny ATmega328P program for the simulated Nano's serial input, run by
 * nano_sim_test.cc: it waits for a byte, waits 500 us more, then counts the
 * bytes that have arrived meanwhile and prints the count as two digits and
 * a newline, at 115200 baud. It starts by printing "R" and a newline. At that speed a byte takes 87 us on the line,
 * so about 6 arrive in 500 us. */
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
  UCSR0B = _BV(TXEN0) | _BV(RXEN0);
  Send('R');
  Send('\n');
  for (;;) {
    while (!(UCSR0A & _BV(RXC0))) {
    }
    (void)UDR0;
    _delay_us(500);
    unsigned char n = 0;
    while (UCSR0A & _BV(RXC0)) {
      (void)UDR0;
      ++n;
    }
    Send((char)('0' + n / 10));
    Send((char)('0' + n % 10));
    Send('\n');
  }
}
