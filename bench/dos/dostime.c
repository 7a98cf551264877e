/* dostime.c - the benchmarks' clock (dostime.h): BIOS ticks at 0040:006C and
 * the counter of channel 0 of the 8253/8254 timer. */
#include "dostime.h"

static void out8(uint16_t port, uint8_t v) {
    __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}

static uint8_t in8(uint16_t port) {
    uint8_t v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

static uint32_t bios_ticks(void) {
    uint32_t v;
    __asm__ volatile("pushw %%fs; movw %1, %%fs; movl %%fs:0x6c, %0; popw %%fs"
                     : "=r"(v)
                     : "r"((uint16_t)0x40));
    return v;
}

void bench_clock_start(void) {
    out8(0x43, 0x34); /* channel 0, low then high byte, mode 2 */
    out8(0x40, 0);
    out8(0x40, 0); /* divisor 65536: 18.2 ticks a second, as the BIOS has it */
}

void bench_clock_stop(void) {
    out8(0x43, 0x36); /* mode 3, the BIOS's */
    out8(0x40, 0);
    out8(0x40, 0);
}

uint32_t bench_clock(void) {
    /* With interrupts off the tick count holds still; a tick the chip has
       counted but the BIOS not yet (its interrupt waits in the controller,
       bit 0 of the request register) is added when the counter has just
       started its next round. */
    __asm__ volatile("cli");
    uint32_t t = bios_ticks();
    out8(0x43, 0x00); /* latch channel 0 */
    uint16_t lo = in8(0x40);
    uint16_t c = (uint16_t)(lo | (uint16_t)in8(0x40) << 8);
    out8(0x20, 0x0a); /* the controller's next read: its request register */
    uint8_t irr = in8(0x20);
    __asm__ volatile("sti");
    uint16_t elapsed = (uint16_t)(0u - c);
    if ((irr & 1) && elapsed < 0x8000u)
        t++;
    return (t << 16) + elapsed;
}

uint32_t bench_clock_us(uint32_t counts) {
    /* counts * 1e6 / 1193182, without 64-bit division: 1e6/1193182 is
       0.838096, about 54926 / 65536 */
    return (counts >> 16) * 54926u + (((counts & 0xffffu) * 54926u) >> 16);
}
