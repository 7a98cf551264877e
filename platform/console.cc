// console.cc - the DOS console and text-mode input services on this host.
//
// The one-key read puts the terminal into non-canonical mode without echo
// for the length of one read(2) and echoes the key itself. While the terminal
// is in that mode, the usual terminating signals first put its settings back
// and then take their course, so an interrupted program never leaves the
// user's terminal raw.
#include "console.h"

#include <errno.h>
#include <signal.h>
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

// One character of the stream in text mode: CR LF reads as LF.
int TextGetc(DosTextFile *f) {
    if (f->held >= 0) {
        int c = f->held;
        f->held = -1;
        return c;
    }
    int c = getc_unlocked(f->stream);
    if (c == '\r') {
        int next = getc_unlocked(f->stream);
        if (next == '\n')
            return '\n';
        if (next != EOF)
            ungetc(next, f->stream);
    }
    return c;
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

char *dos_fgets(char *buf, int n, DosTextFile *f) {
    int len = 0;
    while (len < n - 1) {
        int c = TextGetc(f);
        if (c == EOF)
            break;
        buf[len++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (len == 0)
        return nullptr;
    if (len == n - 1 && buf[len - 1] != '\n') {
        // A full piece: the newline right after it ends this line, not the next.
        int c = TextGetc(f);
        if (c != '\n' && c != EOF)
            f->held = c;
    }
    buf[len] = '\0';
    return buf;
}
