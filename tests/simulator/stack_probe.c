/* A tiny ATmega328P program for the simulated Nano's stack report, run by
 * nano_sim_test.cc: it moves the stack pointer to 0x0805 and then, as
 * avr-gcc sets up a frame (SPH first, then SPL, interrupts off between),
 * down to 0x07E5, across a 256-byte page, and stays there. In between the
 * stack pointer reads 0x0705, which is not a stack the program ever had:
 * the deepest is 0x08FF - 0x07E5 = 282 bytes. */
#include <avr/io.h>

int main(void) {
  __asm__ __volatile__(
      "ldi r28, 0x05\n\t"
      "ldi r29, 0x08\n\t"
      "out __SP_H__, r29\n\t"
      "out __SP_L__, r28\n\t"
      "ldi r28, 0xE5\n\t"
      "ldi r29, 0x07\n\t"
      "in r0, __SREG__\n\t"
      "cli\n\t"
      "out __SP_H__, r29\n\t"
      "out __SREG__, r0\n\t"
      "out __SP_L__, r28\n\t" ::
          : "r0", "r28", "r29");
  for (;;) {
  }
}
