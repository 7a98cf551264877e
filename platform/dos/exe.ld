/* exe.ld - lays out a DOS program as an MZ .EXE of the small memory model:
   the code in one segment (CS, up to 64 KB), the constants, data,
   uninitialised data and stack in another (DS = ES = SS, up to 64 KB),
   reached with near pointers. The heap lies above the stack and is reached
   from DS with 32-bit offsets in flat real mode, so it may use all the
   conventional memory DOS has free.

   The file, as this script writes it:

     0      MZ header, 32 bytes: the fields DOS loads by and one relocation,
            the start-up code's word that holds the data segment's paragraph
     32     code, offset 0 = _start, padded to a paragraph
     32+C   the data segment: 16 reserved zero bytes (so that no object has
            offset 0 and a null pointer never points at one), constants and
            initialised data; the uninitialised data and the stack follow in
            memory only (the header's minimum allocation covers them)

   The stack size is __stack_size bytes (8 KB unless the link defines it,
   e.g. --defsym=__stack_size=16384). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__stack_size = DEFINED(__stack_size) ? __stack_size : 0x2000;
__data_reserved = 16;

SECTIONS
{
    .mz 0 : AT(0) {
        SHORT(0x5a4d)                           /* "MZ" */
        SHORT(__file_bytes % 512)               /* bytes in the last page */
        SHORT((__file_bytes + 511) / 512)       /* 512-byte pages in the file */
        SHORT(1)                                /* relocations */
        SHORT(2)                                /* header paragraphs */
        SHORT(__extra_paras)                    /* minimum allocation */
        SHORT(0xffff)                           /* maximum: all there is */
        SHORT(__code_paras)                     /* SS, from the image's start */
        SHORT(__stack_top)                      /* SP */
        SHORT(0)                                /* checksum (unused) */
        SHORT(_start)                           /* IP */
        SHORT(0)                                /* CS */
        SHORT(0x1c)                             /* relocation table */
        SHORT(0)                                /* overlay */
        SHORT(__dgroup_fixup)                   /* the relocation: offset, */
        SHORT(0)                                /* segment */
    }

    .text 0 : AT(32) {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    __code_paras = (SIZEOF(.text) + 15) / 16;
    __data_file = 32 + __code_paras * 16;

    .data __data_reserved : AT(__data_file + __data_reserved) {
        __data_start = .;
        *(.rodata .rodata.*)
        *(.data .data.*)
        *(.got .got.plt .igot.plt)              /* empty without -fpic */
    }
    __image_end = .;
    __file_bytes = __data_file + __image_end;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    __stack_top = __bss_end + ALIGN(__stack_size, 16);
    __heap_start = __stack_top;
    __stack_paras = __stack_top / 16;
    __extra_paras = __stack_paras - (__image_end + 15) / 16;
    /* Nothing runs a static constructor or destructor: a program that has
       one is refused rather than left with objects never set up. */
    .init_check (NOLOAD) : { KEEP(*(.init_array* .ctors* .fini_array* .dtors*)) }
    ASSERT(SIZEOF(.init_check) == 0, "static constructors and destructors are not run on DOS: set such objects up in main")
    ASSERT(SIZEOF(.text) <= 0x10000, "the code exceeds its 64 KB segment")
    ASSERT(__stack_top <= 0xfff0, "data, uninitialised data and stack exceed their 64 KB segment")
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
