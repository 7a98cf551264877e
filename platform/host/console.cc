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

// The stream's own buffer is the only read-ahead besides the text reader's
// held bytes, so dos_getche on the same stream goes on where the text stopped.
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
