// textinput_test.cc - the programs' text input (dos_fgets): the reading
// rules on the table of inputs that the DOS tests also run on DOS, read
// through stdio buffers of many sizes so that every rule meets a buffer
// boundary; agreement with a plain one-character-at-a-time reader on random
// inputs, including where the stream stands afterwards; read errors told
// from the end of the input.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "console.h"
#include "tempdir.h"
#include "textread_cases.h"

namespace {

// The rules written out one character at a time: the reader these pieces
// must match.
struct RefReader {
    FILE *stream;
    int held = -1;
    int Get() {
        if (held >= 0) {
            int c = held;
            held = -1;
            return c;
        }
        int c = getc(stream);
        if (c == '\r') {
            int next = getc(stream);
            if (next == '\n')
                return '\n';
            if (next != EOF)
                ungetc(next, stream);
        }
        return c;
    }
    // One piece as bytes (NUL bytes included), or false at the end.
    bool Piece(int n, std::string *out) {
        out->clear();
        while (static_cast<int>(out->size()) < n - 1) {
            int c = Get();
            if (c == EOF)
                break;
            out->push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        if (out->empty())
            return false;
        if (static_cast<int>(out->size()) == n - 1 && out->back() != '\n') {
            int c = Get();
            if (c != '\n' && c != EOF)
                held = c;
        }
        return true;
    }
};

// A stream over `bytes` with a stdio buffer of `bufsize` bytes.
FILE *StreamOf(const std::string &bytes, size_t bufsize) {
    FILE *f = tmpfile();
    if (!f)
        return nullptr;
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    setvbuf(f, nullptr, _IOFBF, bufsize);
    return f;
}

// The pieces dos_fgets gives, each as the string a caller sees (up to the
// first zero byte).
std::vector<std::string> Pieces(const std::string &bytes, size_t bufsize, int n = 80) {
    std::vector<std::string> out;
    FILE *f = StreamOf(bytes, bufsize);
    if (!f)
        return out;
    DosTextFile t;
    dos_text_open(&t, f);
    std::vector<char> buf(static_cast<size_t>(n) + 1, 'Z');
    while (dos_fgets(buf.data(), n, &t))
        out.push_back(buf.data());
    EXPECT_EQ(dos_text_error(&t), 0);
    fclose(f);
    return out;
}

// A table case's pieces, from its '|'-ended list.
std::vector<std::string> PiecesOf(const char *list) {
    std::vector<std::string> out;
    std::string piece;
    for (const char *p = list; *p; p++) {
        if (*p == '|') {
            out.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(*p);
        }
    }
    return out;
}

class TextInputTest : public ::testing::TestWithParam<size_t> {};

// The table that the DOS tests run in DOSBox too.
TEST_P(TextInputTest, ReadingRules) {
    for (const TextReadCase &c : kTextReadCases)
        EXPECT_EQ(Pieces(std::string(c.input, c.input_len), GetParam()), PiecesOf(c.pieces)) << c.name;
}

// The same bytes through the plain reader, piece by piece and byte by byte,
// and then what is left in the stream.
void ExpectSameAsPlainReader(const std::string &input, size_t bufsize, int n, size_t stop_after) {
    FILE *a = StreamOf(input, bufsize), *b = StreamOf(input, bufsize);
    ASSERT_TRUE(a && b);
    DosTextFile t;
    dos_text_open(&t, a);
    RefReader ref{b};
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    for (size_t k = 0; k < stop_after; k++) {
        std::string want;
        bool more = ref.Piece(n, &want);
        char *got = dos_fgets(buf.data(), n, &t);
        ASSERT_EQ(got != nullptr, more) << "piece " << k;
        if (!more)
            break;
        // The bytes up to the piece's length; a caller sees up to the first zero.
        EXPECT_EQ(std::string(buf.data(), want.size()), want) << "piece " << k;
        EXPECT_EQ(buf[want.size()], '\0') << "piece " << k;
    }
    // Where each stream stands: the held bytes, then the rest.
    auto rest = [](FILE *f, int held, int held_byte) {
        std::string s;
        if (held >= 0)
            s.push_back(static_cast<char>(held));
        if (held_byte >= 0)
            s.push_back(static_cast<char>(held_byte));
        for (int c; (c = getc(f)) != EOF;)
            s.push_back(static_cast<char>(c));
        return s;
    };
    EXPECT_EQ(rest(a, t.held, t.held_byte), rest(b, ref.held, -1));
    fclose(a);
    fclose(b);
}

TEST_P(TextInputTest, AgreesWithThePlainReader) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', ' '};
    for (int round = 0; round < 300; round++) {
        std::string input;
        size_t len = rng() % 400;
        // Long runs without a newline as well as dense CR and LF.
        bool dense = rng() % 2;
        for (size_t i = 0; i < len; i++)
            input.push_back(dense ? alphabet[rng() % sizeof alphabet]
                                  : (rng() % 60 ? 'x' : alphabet[rng() % 4 + 2]));
        const int sizes[] = {2, 3, 5, 80};
        int n = sizes[rng() % 4];
        ExpectSameAsPlainReader(input, GetParam(), n, rng() % 2 ? 1000 : rng() % 5);
        if (HasFailure()) {
            ADD_FAILURE() << "input of " << input.size() << " bytes, n " << n;
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StdioBuffers, TextInputTest, ::testing::Values(1, 2, 3, 7, 64, 79, 80, 81, 4096));

// A stream that hands out `bytes` and then fails, as a disk may part way
// through a file.
FILE *FailingAfter(const char *bytes) {
    cookie_io_functions_t io = {};
    io.read = [](void *c, char *buf, size_t n) -> ssize_t {
        const char **left = static_cast<const char **>(c);
        if (!**left) {
            errno = EIO;
            return -1;
        }
        size_t k = std::min(n, strlen(*left));
        memcpy(buf, *left, k);
        *left += k;
        return static_cast<ssize_t>(k);
    };
    static const char *left;
    left = bytes;
    return fopencookie(&left, "r", io);
}

// A failed read is told from the end of the input, and the piece it cut
// short is not handed out as a line.
TEST(TextInputErrorTest, ReadErrorIsNotTheEnd) {
    const std::string made = MakeTestDir("pelktext");
    ASSERT_NE(made, "");
    const char *dir = made.c_str();
    struct Source {
        const char *name;
        std::string path; // empty: a stream that fails after "one\ntw"
        bool error;
        int pieces; // handed out before the end or the error
    };
    std::string file = std::string(dir) + "/t.txt";
    FILE *w = fopen(file.c_str(), "w");
    ASSERT_NE(w, nullptr);
    fputs("one\ntwo", w);
    fclose(w);
    const Source sources[] = {
        {"a regular file", file, false, 2},
        {"a directory", dir, true, 0},
        {"process memory", "/proc/self/mem", true, 0},
        {"a read failing in the second line", "", true, 1},
    };
    for (const Source &s : sources) {
        FILE *f = s.path.empty() ? FailingAfter("one\ntw") : fopen(s.path.c_str(), "r");
        ASSERT_NE(f, nullptr) << s.name;
        DosTextFile t;
        dos_text_open(&t, f);
        char buf[81];
        std::vector<std::string> pieces;
        while (dos_fgets(buf, 80, &t))
            pieces.emplace_back(buf);
        EXPECT_EQ(dos_text_error(&t) != 0, s.error) << s.name;
        EXPECT_EQ(pieces.size(), static_cast<size_t>(s.pieces)) << s.name;
        if (!pieces.empty()) {
            EXPECT_EQ(pieces[0], "one\n") << s.name;
        }
        fclose(f);
    }
    unlink(file.c_str());
    rmdir(dir);
}

} // namespace
