// crt0.S - start-up of a DOS .EXE program of the small memory model: refuses
// a CPU below the 386, points DS and ES at the data segment (SS already is:
// DOS loads SS:SP from the header), switches the data segment registers to
// flat real mode (4 GB limits, so that 32-bit offsets from DS reach the heap
// above 64 KB) unless the program runs in virtual-8086 mode (under a memory
// manager), where it can't and the heap stays inside the data segment,
// clears the uninitialised data and hands over to the C start-up. Also holds the few routines that
// only assembly can write: flat real mode entry, setjmp/longjmp and the
// calls through interrupts and the far call into the XMS driver.
//
// The code segment holds nothing the program reads as data but the word at
// __dgroup_fixup, the data segment's paragraph, which DOS relocates at load.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    // A 386 can set flag bits 12-14 in real mode; an 8086 keeps 12-15 set,
    // a 286 keeps them clear.
    pushfw
    popw    %ax
    movw    %ax, %cx
    andw    $0x0fff, %ax
    orw     $0x7000, %ax
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    pushw   %cx
    popfw
    andw    $0xf000, %ax
    cmpw    $0x7000, %ax
    jne     .Lnot386
    // The machine status word's PE bit set in real-address code: V86 mode,
    // kept in SI until the data segment is there.
    smsww   %si
    andw    $1, %si
    shlw    $1, %si
    // DS and ES hold the PSP. The block DOS gave must reach the stack's top
    // (DOS checks the header's minimum allocation; this is a second guard).
    movw    %cs:__dgroup_fixup, %ax
    movw    %es:2, %cx
    subw    %ax, %cx
    cmpw    $__stack_paras, %cx
    jb      .Lnomem
    movw    %ds, %bx
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss                // interrupts wait for the next instruction
    movl    $__stack_top, %esp
    // Clear the uninitialised data (below 64 KB: 16-bit string operation).
    cld
    movw    $__bss_start, %di
    movw    $__bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    movw    %bx, dos_psp
    movw    %ds, dos_data_segment
    movw    %si, %ax
    movb    %al, dos_heap_near
    // GDT base as a linear address.
    xorl    %eax, %eax
    movw    %ds, %ax
    shll    $4, %eax
    addl    $gdt, %eax
    movl    %eax, gdt_desc + 2
    calll   dos_enter_unreal
    calll   __dos_start
    // not reached: __dos_start exits
.Lnot386:
    movw    $msg386, %dx
    jmp     .Lrefuse
.Lnomem:
    movw    $msgmem, %dx
.Lrefuse:
    pushw   %cs                     // the messages are in the code segment
    popw    %ds
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4c01, %ax
    int     $0x21

    .globl __dgroup_fixup
__dgroup_fixup:
    .word   __code_paras
msg386: .ascii "This program needs a 386 or later processor.\r\n$"
msgmem: .ascii "Not enough memory.\r\n$"

// void dos_enter_unreal(void): loads DS, ES, FS, GS and SS with 4 GB limits
// through a short stay in protected mode and puts their real-mode values back.
// Called again after every driver call, since a driver or the BIOS may have
// left 64 KB limits behind; DS may then be the driver's, so the descriptor
// table is reached through SS, which is always the data segment. Does
// nothing in virtual-8086 mode (the heap is near then).
    .text
    .globl dos_enter_unreal
dos_enter_unreal:
    testb   $2, %ss:dos_heap_near
    jnz     3f
    pushfl
    pushl   %eax
    pushl   %ecx
    pushl   %edx
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    movw    %ss, %dx
    cli
    lgdtl   %ss:gdt_desc
    movl    %cr0, %eax
    orb     $1, %al
    movl    %eax, %cr0
    jmp     1f
1:  movw    $8, %cx
    movw    %cx, %ds
    movw    %cx, %es
    movw    %cx, %fs
    movw    %cx, %gs
    movw    %cx, %ss
    andb    $0xfe, %al
    movl    %eax, %cr0
    jmp     2f
2:  movw    %dx, %ss
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popl    %edx
    popl    %ecx
    popl    %eax
    popfl
3:  retl

// int setjmp(jmp_buf), void longjmp(jmp_buf, int): jmp_buf holds EBX, ESI,
// EDI, EBP, ESP and the return address.
    .globl setjmp
setjmp:
    movl    4(%esp), %eax
    movl    %ebx, (%eax)
    movl    %esi, 4(%eax)
    movl    %edi, 8(%eax)
    movl    %ebp, 12(%eax)
    leal    4(%esp), %ecx
    movl    %ecx, 16(%eax)
    movl    (%esp), %ecx
    movl    %ecx, 20(%eax)
    xorl    %eax, %eax
    retl

    .globl longjmp
longjmp:
    movl    4(%esp), %edx
    movl    8(%esp), %eax
    testl   %eax, %eax
    jnz     1f
    incl    %eax
1:  movl    (%edx), %ebx
    movl    4(%edx), %esi
    movl    8(%edx), %edi
    movl    12(%edx), %ebp
    movl    16(%edx), %esp
    jmpl    *20(%edx)

// The register interface to DOS, the multiplex interrupt and the driver:
// each routine takes a pointer to struct { uint16_t ax, bx, cx, dx, si, di,
// ds, es; }, loads those registers, does its call, stores the registers
// that come back (DS and ES too) and returns the flags (bit 0: carry).
// The struct is reached through EBP, so through SS, while DS is changed.
.macro REGS_CALL name, action:vararg
    .globl \name
\name:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    20(%esp), %ebp
    pushl   %ebp
    pushw   %ds
    pushw   %es
    movw    (%ebp), %ax
    movw    2(%ebp), %bx
    movw    4(%ebp), %cx
    movw    6(%ebp), %dx
    movw    8(%ebp), %si
    movw    10(%ebp), %di
    movw    14(%ebp), %es
    movw    12(%ebp), %ds
    \action
    pushfw
    pushw   %ds
    pushw   %es
    movw    %ss:6(%esp), %bp        // our ES
    movw    %bp, %es
    movw    %ss:8(%esp), %bp        // our DS
    movw    %bp, %ds
    movl    %ss:10(%esp), %ebp      // the struct
    movw    %ax, (%ebp)
    movw    %bx, 2(%ebp)
    movw    %cx, 4(%ebp)
    movw    %dx, 6(%ebp)
    movw    %si, 8(%ebp)
    movw    %di, 10(%ebp)
    popw    %ax
    movw    %ax, 14(%ebp)
    popw    %ax
    movw    %ax, 12(%ebp)
    xorl    %eax, %eax
    popw    %ax                     // the flags
    addl    $8, %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    retl
.endm

    REGS_CALL dos_int21_regs, int $0x21
    REGS_CALL dos_int2f_regs, int $0x2f
    // Far call through the address in dos_far_entry (offset, then segment),
    // read through SS since DS is the caller's by then; flat real mode is
    // entered again afterwards, since a driver may have left 64 KB segment
    // limits behind.
    REGS_CALL dos_far_call_regs, lcallw *%ss:dos_far_entry ; pushfl ; calll dos_enter_unreal ; popfl

    .data
    .p2align 2
    .globl dos_far_entry
dos_far_entry:
    .long   0
    // Nonzero when the heap stays inside the data segment: bit 1 in
    // virtual-8086 mode (no flat real mode), bit 0 on request (PELKHEAP).
    .globl dos_heap_near
dos_heap_near:
    .byte   0
    .p2align 3
gdt:
    .quad   0
    // Selector 8: data, read/write, base 0, limit 4 GB (granularity 4 KB),
    // 16-bit default size so that the stack keeps using SP.
    .word   0xffff, 0x0000
    .byte   0x00, 0x92, 0x8f, 0x00
gdt_desc:
    .word   15
    .long   0
