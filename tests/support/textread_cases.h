/* textread_cases.h - the text-reading rules as a table of cases: the bytes
   of a file and the pieces dos_fgets(buf, 80, ...) gives for them. Plain C,
   so that the host tests and the DOS test program in DOSBox run the same
   table on each platform's byte source.

   `pieces` lists each piece as a caller sees it (up to its first zero byte),
   each followed by '|'; no input holds a '|'. */
#pragma once

struct TextReadCase {
    const char *name;
    const char *input;
    unsigned input_len;
    const char *pieces;
};

#define TEXT_X10 "xxxxxxxxxx"
#define TEXT_X21 TEXT_X10 TEXT_X10 "x"
#define TEXT_X78 TEXT_X10 TEXT_X10 TEXT_X10 TEXT_X10 TEXT_X10 TEXT_X10 TEXT_X10 "xxxxxxxx"
#define TEXT_X79 TEXT_X78 "x"
#define TEXT_Z10 "\0\0\0\0\0\0\0\0\0\0"
#define TEXT_CASE(name, input, pieces)                                                                       \
    { name, input, sizeof input - 1, pieces }

static const struct TextReadCase kTextReadCases[] = {
    TEXT_CASE("plain lines", "a\nb\nc\n", "a\n|b\n|c\n|"),
    TEXT_CASE("empty input", "", ""),
    TEXT_CASE("empty lines", "\n\n", "\n|\n|"),
    TEXT_CASE("last line without newline", "a\nlast", "a\n|last|"),
    TEXT_CASE("CR LF reads as LF", "a\r\nb\r\n", "a\n|b\n|"),
    TEXT_CASE("a lone CR is kept", "a\rb\n", "a\rb\n|"),
    TEXT_CASE("CR at the very end", "a\r", "a\r|"),
    TEXT_CASE("CR CR LF keeps the first CR", "a\r\r\n", "a\r\n|"),
    TEXT_CASE("CR CR CR LF keeps two", "\r\r\r\nb\r\n", "\r\r\n|b\n|"),
    TEXT_CASE("CR LF CR LF", "\r\n\r\n", "\n|\n|"),
    TEXT_CASE("LF CR", "a\n\rb\n", "a\n|\rb\n|"),
    TEXT_CASE("line of 79 is one piece", TEXT_X79 "\nb\n", TEXT_X79 "|b\n|"),
    TEXT_CASE("line of 79 with CR LF is one piece", TEXT_X79 "\r\nb\n", TEXT_X79 "|b\n|"),
    TEXT_CASE("line of 78 with CR LF", TEXT_X78 "\r\n", TEXT_X78 "\n|"),
    TEXT_CASE("line of 80 is two pieces", TEXT_X79 "y\n", TEXT_X79 "|y\n|"),
    TEXT_CASE("line of 100", TEXT_X79 TEXT_X21 "\n", TEXT_X79 "|" TEXT_X21 "\n|"),
    TEXT_CASE("two full pieces and the newline", TEXT_X79 TEXT_X79 "\nz\n", TEXT_X79 "|" TEXT_X79 "|z\n|"),
    TEXT_CASE("full piece at the end", TEXT_X79, TEXT_X79 "|"),
    TEXT_CASE("CR after a full piece, no LF", TEXT_X79 "\rb\n", TEXT_X79 "|\rb\n|"),
    TEXT_CASE("CR after a full piece at the end", TEXT_X79 "\r", TEXT_X79 "|\r|"),
    TEXT_CASE("CR CR LF after a full piece", TEXT_X79 "\r\r\n", TEXT_X79 "|\r\n|"),
    TEXT_CASE("full piece ending in CR, then CR LF", TEXT_X78 "\r\r\nb\n", TEXT_X78 "\r|b\n|"),
    TEXT_CASE("NUL bytes stay inside their piece", "a\0b\nc\n", "a|c\n|"),
    TEXT_CASE("NUL bytes count toward a full piece", "\0" TEXT_X78 "\nnext\n", "|next\n|"),
    TEXT_CASE("a NUL piece of 80",
              TEXT_Z10 TEXT_Z10 TEXT_Z10 TEXT_Z10 TEXT_X10 TEXT_X10 TEXT_X10 TEXT_X10 "\n", "|x\n|"),
};
