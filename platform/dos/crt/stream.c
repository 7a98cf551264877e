/* stream.c - the streams of the DOS C runtime over the DOS file services:
   buffered reading and writing, text mode (LF written as CR LF, CR LF read
   as LF, Ctrl-Z ending typed input), positions, and files opened by name in
   every C mode, and perror. Typed input flushes stdout first; stderr is
   unbuffered, devices line buffered and files fully buffered until setvbuf
   says otherwise. */
#include "names.h"

#include <stdint.h>

#include "../include/errno.h"
#include "../include/string.h"
#include "dossys.h"
#include "stream.h"

/* Each stream has one buffer that serves either direction: with S_DIRTY set it holds len bytes
   still to be written, otherwise the bytes from pos to len are read ahead and unread. Output
   passes through fputc and put_raw to fflush, input through get_raw, dos_stream_getc_raw and
   fgetc, and changing direction first flushes or drops what the buffer holds. __crt_streams_start
   must run before the three standard streams are used, since their flags are zero until then;
   fopen hands out the remaining slots. */
#define MAX_FILES FOPEN_MAX
static struct __crt_file files[MAX_FILES];
FILE *const stdin = &files[0];
FILE *const stdout = &files[1];
FILE *const stderr = &files[2];

/* Marks a device, which is line buffered; a file is fully buffered. */
static void mark_device(FILE *f) {
    /* A negative result means the query failed, and the stream is then treated as a file. */
    int info = dos_sys_device_info(f->handle);
    f->buffering = _IOFBF;
    if (info >= 0 && info & 0x80) {
        f->flags |= S_DEVICE;
        f->buffering = _IOLBF;
    }
}

void __crt_streams_start(void) {
    for (int i = 0; i < 3; i++) {
        files[i].handle = (int16_t)i;
        files[i].flags = (uint8_t)((i ? S_WRITE : S_READ) | S_TEXT);
        files[i].pos = files[i].len = 0;
        mark_device(&files[i]);
    }
    /* Has to follow the loop, because mark_device sets the buffering of all three streams. */
    stderr->buffering = _IONBF;
}

/* The buffer is the stream's own whatever buf is (C allows it); size is
   not used. */
int setvbuf(FILE *f, char *buf, int mode, size_t size) {
    (void)buf;
    (void)size;
    if ((unsigned)mode > _IONBF || fflush(f))
        return -1;
    f->buffering = (uint8_t)mode;
    return 0;
}

void setbuf(FILE *f, char *buf) {
    setvbuf(f, buf, buf ? _IOFBF : _IONBF, BUFSIZ);
}

int fflush(FILE *f) {
    if (!f) {
        int r = 0;
        for (int i = 0; i < MAX_FILES; i++)
            if (files[i].flags & S_OPEN && fflush(&files[i]))
                r = EOF;
        return r;
    }
    if (!(f->flags & S_DIRTY))
        return 0;
    uint16_t n = f->len;
    /* The buffer is emptied before the write, so after a failure the bytes are gone and S_ERR is
       the lasting trace; a later flush or fclose doesn't write them again. */
    f->len = 0;
    f->flags &= (uint8_t)~S_DIRTY;
    /* An append stream seeks to the end at every flush, so its bytes land there even after an
       fseek elsewhere. */
    if ((f->flags & S_APPEND && dos_sys_seek(f->handle, 0, SEEK_END) < 0) ||
        dos_sys_write(f->handle, f->buf, n) != n) { /* a short write: the disk is full */
        f->flags |= S_ERR;
        return EOF;
    }
    return 0;
}

/* Gives up the bytes read ahead, moving the handle back to the first of
   them, so that the buffer can take bytes to write. */
static int drop_read(FILE *f) {
    /* The handle stands after the whole buffer: with pos 10 and len 512 it moves back by 502. */
    if (f->pos < f->len && dos_sys_seek(f->handle, (int32_t)f->pos - f->len, SEEK_CUR) < 0) {
        f->flags |= S_ERR;
        return EOF;
    }
    f->pos = f->len = 0;
    return 0;
}

static int put_raw(int c, FILE *f) {
    /* A stream already writing flushes only when the buffer is full; otherwise read-ahead must go
       first, or it would be written out as output. */
    if (f->flags & S_DIRTY ? f->len == BUFSIZ && fflush(f) : drop_read(f))
        return EOF;
    f->flags |= S_DIRTY;
    f->buf[f->len++] = (char)c;
    return c;
}

int fputc(int c, FILE *f) {
    if (!(f->flags & S_WRITE)) {
        f->flags |= S_ERR;
        return EOF;
    }
    /* Narrowing keeps byte 255 apart from EOF; fputs passes plain chars, which may be negative. */
    c = (unsigned char)c;
    if (c == '\n' && f->flags & S_TEXT && put_raw('\r', f) == EOF)
        return EOF;
    if (put_raw(c, f) == EOF)
        return EOF;
    if (((c == '\n' && f->buffering == _IOLBF) || f->buffering == _IONBF) && fflush(f))
        return EOF;
    return c;
}

int putc(int c, FILE *f) {
    return fputc(c, f);
}
int putchar(int c) {
    return fputc(c, stdout);
}

int fputs(const char *s, FILE *f) {
    for (; *s; s++)
        if (fputc(*s, f) == EOF)
            return EOF;
    return 0;
}

int puts(const char *s) {
    return fputs(s, stdout) == EOF || fputc('\n', stdout) == EOF ? EOF : 0;
}

static int get_raw(FILE *f) {
    if (f->flags & S_DIRTY && fflush(f))
        return EOF;
    if (f->pos == f->len) {
        /* End and error stick: no further DOS read is made until the flag is cleared, as by
           clearerr. */
        if (f->flags & (S_EOF | S_ERR))
            return EOF;
        /* A prompt without a newline would otherwise still be in stdout's buffer while the program
           waits for typing. */
        if (f == stdin)
            fflush(stdout);
        if (f->flags & S_DEVICE && dos_device_at_end(f->handle)) {
            f->flags |= S_EOF;
            return EOF;
        }
        int32_t got = dos_sys_read(f->handle, f->buf, BUFSIZ);
        f->pos = f->len = 0;
        if (got <= 0) {
            f->flags |= got < 0 ? S_ERR : S_EOF;
            return EOF;
        }
        f->len = (uint16_t)got;
    }
    return (unsigned char)f->buf[f->pos++];
}

int dos_stream_getc_raw(FILE *f) {
    if (!(f->flags & S_READ)) {
        f->flags |= S_ERR;
        return EOF;
    }
    int c = get_raw(f);
    if (c == 0x1a && f->flags & S_TEXT && f->flags & S_DEVICE) { /* Ctrl-Z ends typed input */
        f->flags |= S_EOF;
        f->pos = f->len;
        return EOF;
    }
    return c;
}

int fgetc(FILE *f) {
    int c = dos_stream_getc_raw(f);
    if (!(f->flags & S_TEXT))
        return c;
    if (c == '\r') {
        int next = get_raw(f);
        if (next == '\n')
            return '\n';
        /* A CR not followed by LF is returned as it is and the byte after it goes back; get_raw
           has just advanced pos, so the step back stays inside the buffer. At the end of a file
           S_EOF is cleared, so feof isn't true while the CR is being delivered. */
        if (next != EOF)
            f->pos--;
        else if (!(f->flags & S_DEVICE)) /* the end shows at the next read */
            f->flags &= (uint8_t)~S_EOF;
    }
    return c;
}

int getc(FILE *f) {
    return fgetc(f);
}
int getchar(void) {
    return fgetc(stdin);
}

int ungetc(int c, FILE *f) {
    if (c == EOF || !(f->flags & S_READ) || f->flags & S_DIRTY)
        return EOF;
    /* With nothing consumed before pos, the bytes shift up by one to make room: pos 0, len 3
       becomes pos 1, len 4. A full buffer has no room and refuses. */
    if (f->pos == 0) {
        if (f->len == BUFSIZ)
            return EOF;
        memmove(f->buf + 1, f->buf, f->len);
        f->len++;
        f->pos = 1;
    }
    f->buf[--f->pos] = (char)c;
    f->flags &= (uint8_t)~S_EOF;
    return (unsigned char)c;
}

char *fgets(char *buf, int n, FILE *f) {
    if (n == 1) {
        buf[0] = '\0';
        return buf;
    }
    int len = 0;
    while (len < n - 1) {
        int c = fgetc(f);
        if (c == EOF)
            break;
        buf[len++] = (char)c;
        if (c == '\n')
            break;
    }
    /* A last line without a newline is still returned. With S_ERR set, even from an earlier call,
       the result is null and buf isn't terminated. */
    if (len == 0 || (f->flags & S_ERR))
        return 0;
    buf[len] = '\0';
    return buf;
}

size_t fread(void *buf, size_t size, size_t n, FILE *f) {
    /* Lowering n keeps size * n from wrapping around. */
    if (size && n > (size_t)-1 / size)
        n = (size_t)-1 / size;
    size_t total = size * n, i = 0;
    for (; i < total; i++) {
        int c = fgetc(f);
        if (c == EOF)
            break;
        ((char *)buf)[i] = (char)c;
    }
    /* Whole elements count: 10 bytes read at size 4 return 2, though the other 2 bytes are used
       up. */
    return size ? i / size : 0;
}

size_t fwrite(const void *buf, size_t size, size_t n, FILE *f) {
    if (size && n > (size_t)-1 / size)
        n = (size_t)-1 / size;
    size_t total = size * n, i = 0;
    for (; i < total; i++)
        if (fputc(((const char *)buf)[i], f) == EOF)
            break;
    return size ? i / size : 0;
}

int feof(FILE *f) {
    return (f->flags & S_EOF) != 0;
}
int ferror(FILE *f) {
    return (f->flags & S_ERR) != 0;
}
void clearerr(FILE *f) {
    f->flags &= (uint8_t) ~(S_EOF | S_ERR);
}

/* ---- Positions: byte offsets of the file, also for text streams ---------- */

long ftell(FILE *f) {
    if (f->flags & S_DEVICE || fflush(f))
        return -1;
    int32_t at = dos_sys_seek(f->handle, 0, SEEK_CUR);
    /* Unread bytes are subtracted from the handle's position: 512 with pos 10 and len 512 gives
       10. */
    return at < 0 ? -1 : (long)at - (f->len - f->pos);
}

int fseek(FILE *f, long offset, int whence) {
    if (f->flags & S_DEVICE || (unsigned)whence > SEEK_END || fflush(f))
        return -1;
    int32_t at = dos_sys_seek(f->handle, 0, SEEK_CUR);
    if (at < 0)
        return -1;
    long base = whence == SEEK_SET   ? 0
                : whence == SEEK_CUR ? at - (f->len - f->pos)
                                     : dos_sys_seek(f->handle, 0, SEEK_END);
    /* Keeps the target between 0 and INT32_MAX without computing a sum that could overflow: with
       base 100, an offset of -101 is refused. The buffer is still intact here, so the handle must
       match it again. */
    if (base < 0 || offset < -base || offset > INT32_MAX - base) {
        if (whence == SEEK_END) /* back to where the buffer was read from */
            dos_sys_seek(f->handle, at, SEEK_SET);
        return -1;
    }
    if (dos_sys_seek(f->handle, (int32_t)(base + offset), SEEK_SET) < 0)
        return -1;
    f->pos = f->len = 0;
    f->flags &= (uint8_t)~S_EOF;
    return 0;
}

void rewind(FILE *f) {
    fseek(f, 0, SEEK_SET);
    clearerr(f);
}

int fgetpos(FILE *f, fpos_t *p) {
    long at = ftell(f);
    if (at < 0)
        return -1;
    *p = at;
    return 0;
}

int fsetpos(FILE *f, const fpos_t *p) {
    return fseek(f, *p, SEEK_SET);
}

/* ---- Files by name ------------------------------------------------------- */

FILE *fopen(const char *name, const char *mode) {
    FILE *f = 0;
    for (int i = 3; i < MAX_FILES && !f; i++)
        if (!(files[i].flags & S_OPEN))
            f = &files[i];
    char kind = mode[0];
    uint8_t flags = kind == 'r'   ? S_TEXT | S_READ
                    : kind == 'w' ? S_TEXT | S_WRITE
                                  : S_TEXT | S_WRITE | S_APPEND;
    /* Checked before DOS is called, so a full table or an unknown mode neither creates a file nor
       leaves a handle open. */
    if (!f || (kind != 'r' && kind != 'w' && kind != 'a'))
        return 0;
    int exclusive = 0;
    /* Letters after the first may come in either order, so "rb+" and "r+b" are the same; unknown
       ones are ignored. */
    for (const char *m = mode; *m && *++m;)
        if (*m == '+')
            flags |= S_READ | S_WRITE;
        else if (*m == 'b')
            flags &= (uint8_t)~S_TEXT;
        else if (*m == 'x')
            exclusive = 1;
    /* DOS's access code: 0 read, 1 write, 2 both. Exclusive: create only a
       file that is not there (function 6Ch). */
    int h = kind != 'w' ? dos_sys_open(name, (uint8_t)((flags & S_OPEN) - 1))
            : exclusive ? dos_sys_extended_open(name, 2, 0x10)
                        : dos_sys_create(name);
    if (kind == 'a') {
        if (h < 0)
            h = dos_sys_create(name);
        if (h >= 0 && !(flags & S_READ)) /* "a+" reads from the start */
            dos_sys_seek(h, 0, SEEK_END);
    }
    if (h < 0)
        return 0;
    f->handle = (int16_t)h;
    f->flags = flags;
    f->pos = f->len = 0;
    /* Needs the handle, and adds S_DEVICE to the flags, so it comes after both are assigned. */
    mark_device(f);
    return f;
}

int fclose(FILE *f) {
    int r = fflush(f);
    if (dos_sys_close(f->handle))
        r = EOF;
    /* Frees the slot for fopen, even when the flush or the close failed. */
    f->flags = 0;
    return r;
}

int remove(const char *name) {
    return dos_sys_delete(name) ? -1 : 0;
}
int rename(const char *from, const char *to) {
    return dos_sys_rename(from, to) ? -1 : 0;
}

void perror(const char *s) {
    if (s && *s) {
        fputs(s, stderr);
        fputs(": ", stderr);
    }
    fputs(strerror(errno), stderr);
    fputc('\n', stderr);
}

int dos_stream_held(FILE *f) {
    return !(f->flags & S_DIRTY) && f->pos < f->len;
}

/* ---- Formatted output to streams ----------------------------------------- */

static void put_stream(int c, void *ctx) {
    fputc(c, (FILE *)ctx);
}

int vfprintf(FILE *f, const char *fmt, va_list ap) {
    /* put_stream can't report a failure, so S_ERR is compared before and after. An error already
       set beforehand hides a new one, and the count is returned. */
    int err = f->flags & S_ERR;
    int n = __crt_vformat(put_stream, f, fmt, ap);
    return !err && f->flags & S_ERR ? -1 : n;
}

int vprintf(const char *fmt, va_list ap) {
    return vfprintf(stdout, fmt, ap);
}

int fprintf(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf(f, fmt, ap);
    va_end(ap);
    return r;
}

int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return r;
}
