/* unarmed.c - a DOS program that runs out of heap through the library
 * without ever arming alloc_fail: it prints "before " (held in the stream's
 * buffer), then takes blocks until none is left. The library must say the
 * recovery point was never set and end with errorlevel 1, the held output
 * written.
 */
#include <stdio.h>

#include "pelk.h"

int main(void) {
    printf("before ");
    for (;;)
        Qalloc(16000);
}
