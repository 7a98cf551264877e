// console.cc - the DOS console and text-mode input services on this host.
//
// The one-key read puts the terminal into non-canonical mode without echo
// for the length of one read(2) and echoes the key itself. While the terminal
// is in that mode, the usual terminating signals first put its settings back
// and then take their course, so an interrupted program never leaves the
// user's terminal raw.
#include "console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

const int kRestoreSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
const int kNumRestoreSignals = sizeof kRestoreSignals / sizeof kRestoreSignals[0];

termios saved_tio;
struct sigaction saved_actions[kNumRestoreSignals];
bool installed[kNumRestoreSignals];

// Puts the terminal back and lets the signal do what it did before.
void RestoreAndReraise(int sig) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    for (int i = 0; i < kNumRestoreSignals; i++)
        if (kRestoreSignals[i] == sig && installed[i])
            sigaction(sig, &saved_actions[i], nullptr);
    raise(sig);
}

void InstallHandlers() {
    struct sigaction sa = {};
    sa.sa_handler = RestoreAndReraise;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kNumRestoreSignals; i++) {
        installed[i] = false;
        if (sigaction(kRestoreSignals[i], nullptr, &saved_actions[i]) != 0)
            continue;
        if (saved_actions[i].sa_handler == SIG_IGN)
            continue; // keep an ignored signal ignored
        installed[i] = sigaction(kRestoreSignals[i], &sa, nullptr) == 0;
    }
}

void RemoveHandlers() {
    for (int i = 0; i < kNumRestoreSignals; i++)
        if (installed[i])
            sigaction(kRestoreSignals[i], &saved_actions[i], nullptr);
}

// One byte from the terminal on standard input, without waiting for Enter.
int ReadKeyFromTerminal() {
    termios tio;
    if (tcgetattr(STDIN_FILENO, &tio) != 0)
        return getc(stdin);
    saved_tio = tio;
    InstallHandlers();
    termios raw = tio;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &key, 1);
    } while (got < 0 && errno == EINTR);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    RemoveHandlers();
    return got == 1 ? key : EOF;
}

// Raw bytes of the stream into dst, as fgets(dst, room + 1, ...) reads them:
// at most `room` bytes, up to and including a line feed. Their number, which
// may count NUL bytes: the bytes fgets leaves alone are marked first, so its
// terminator is the last zero. 0 at the end of the input or on an error.
int ReadRaw(char *dst, int room, FILE *stream) {
    memset(dst, '\n', static_cast<size_t>(room) + 1);
    if (!fgets(dst, room + 1, stream))
        return 0;
    const void *z = memrchr(dst, '\0', static_cast<size_t>(room) + 1);
    return z ? static_cast<int>(static_cast<const char *>(z) - dst) : 0;
}

// The byte after a carriage return that ended a raw read: true when it is a
// line feed (consumed), else it is put back.
bool LineFeedFollows(DosTextFile *f) {
    int c = getc(f->stream);
    if (c == '\n')
        return true;
    if (c != EOF)
        ungetc(c, f->stream);
    else if (ferror(f->stream))
        f->error = 1;
    return false;
}

} // namespace

int dos_getche(void) {
    fflush(stdout);
    int c = isatty(STDIN_FILENO) ? ReadKeyFromTerminal() : getc(stdin);
    if (c != EOF) {
        putchar(c);
        fflush(stdout);
    }
    return c;
}

void dos_text_open(DosTextFile *f, FILE *stream) {
    f->stream = stream;
    f->held = -1;
    f->error = 0;
}

int dos_text_error(const DosTextFile *f) {
    return f->error;
}

// Reads the stream a buffered piece at a time (fgets scans for the line feed
// and copies), keeping the stream's own buffer the only read-ahead besides
// `held`, so that getc on the same stream goes on where the text stopped.
// A read error ends the piece with a null result, whatever it held.
char *dos_fgets(char *buf, int n, DosTextFile *f) {
    const int piece = n - 1;
    int len = 0;
    if (f->held >= 0) {
        buf[len++] = static_cast<char>(f->held);
        f->held = -1;
    }
    bool line_end = false;
    while (len < piece && !line_end) {
        char *dst = buf + len;
        int got = ReadRaw(dst, piece - len, f->stream);
        if (got == 0) {
            if (ferror(f->stream))
                f->error = 1;
            break;
        }
        len += got;
        if (dst[got - 1] == '\n') {
            // A carriage return right before the line feed is dropped.
            if (got >= 2 && dst[got - 2] == '\r')
                buf[--len - 1] = '\n';
            line_end = true;
        } else if (dst[got - 1] == '\r' && LineFeedFollows(f)) {
            buf[len - 1] = '\n';
            line_end = true;
        }
    }
    if (f->error)
        return nullptr;
    if (len == 0)
        return nullptr;
    if (len == piece && buf[len - 1] != '\n') {
        // A full piece: the newline right after it ends this line, not the next.
        int c = getc(f->stream);
        if (c == '\r') {
            if (!LineFeedFollows(f))
                f->held = '\r';
        } else if (c != '\n' && c != EOF) {
            f->held = c;
        } else if (c == EOF && ferror(f->stream)) {
            f->error = 1;
        }
        if (f->error)
            return nullptr;
    }
    buf[len] = '\0';
    return buf;
}

void dos_standard_handles(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one.
        int nul = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (nul >= 0 && nul != fd)
            close(nul);
    }
}

void dos_refuse_short_memory(const char *, unsigned long) {}

unsigned int dos_stream_mode(FILE *stream) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0)
        return 0666;
    return static_cast<unsigned int>(st.st_mode) & 07777u;
}

int dos_same_file(FILE *stream, const char *, const char *name) {
    struct stat a, b;
    if (fstat(fileno(stream), &a) != 0 || stat(name, &b) != 0)
        return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
