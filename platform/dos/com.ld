/* com.ld - lays out a DOS .COM program: one 64 KB segment shared by code,
   data and stack (CS = DS = ES = SS = the PSP's segment), loaded at 100h.
   The heap lies above the stack and is reached with 32-bit offsets in flat
   real mode, so it may extend beyond the first 64 KB. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Bytes of stack above the uninitialised data. */
__stack_size = DEFINED(__stack_size) ? __stack_size : 0x2000;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    __stack_top = __bss_end + __stack_size;
    __heap_start = __stack_top;
    __stack_paras = (__stack_top + 15) / 16;
    ASSERT(__stack_top <= 0xFFF0, "program, data and stack exceed one 64 KB segment")
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) }
}
