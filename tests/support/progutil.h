// progutil.h - running the demonstration programs of this test binary's own
// configuration (the -dbg builds for the debug tests) in a scratch
// directory, through pipes or through a pseudo-terminal, and the texts the
// programs are expected to print.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Full path of the program `name` ("linestore", "linereattach") built
// against the same configuration as this test binary.
std::string ProgramPath(const std::string &name);

// Variables set for a program, in place of inherited ones of the same name;
// PELK_XMS_KB and PELK_XMS_HANDLES are always removed from the inherited
// environment first.
using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ProgramResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// One run of a program whose standard input, output and error are pipes, or
// all three a pseudo-terminal (canonical input without echo, no output
// processing, so the bytes read are the bytes the program wrote).
class RunningProgram {
  public:
    RunningProgram() = default;
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;
    ~RunningProgram(); // kills the program if it still runs

    bool Start(const std::string &dir, const std::string &name, const std::vector<std::string> &args,
               bool terminal = false, const EnvList &env = {});
    bool Write(const std::string &text);
    // Reads output until `text` appears after what earlier waits consumed.
    bool WaitFor(const std::string &text, int timeout_ms = 30000);
    // Feeds `input`, closes standard input, reads all output, waits.
    ProgramResult Finish(const std::string &input, int timeout_ms = 120000);
    void Kill(int sig);
    // Reads the rest of the output and returns the exit status.
    int Wait(int timeout_ms = 30000);
    const std::string &Output() const { return out_text_; }
    // The pseudo-terminal's master side (its settings are the program's
    // terminal settings); stays open after the program ended.
    int TerminalFd() const { return master_; }

  private:
    // One round of waiting: writes some of `input` (when given), reads what
    // the program wrote, notes closed streams.
    void Pump(int timeout_ms, const std::string *input, size_t *written);
    void CloseOutput(int &fd);
    pid_t pid_ = -1;
    int status_ = -1;
    int in_ = -1, out_ = -1, err_ = -1; // in_ and out_ are master_ for a terminal
    int master_ = -1;
    bool terminal_ = false;
    std::string out_text_, err_text_;
    size_t seen_ = 0;
};

// Runs a program with pipes to its end.
ProgramResult RunProgram(const std::string &dir, const std::string &name,
                         const std::vector<std::string> &args, const std::string &input,
                         const EnvList &env = {});

// How RunToEnd runs a program: standard input is `input`, and standard
// output and error go to scratch files outside the directory, so that the
// directory holds only what the program made, unless files of the directory
// are named for them.
struct RunOptions {
    std::string input;
    std::string input_file;            // a file of the directory as standard input instead
    std::string out_file, err_file;    // files of the directory for the output instead (left there)
    EnvList env;                       // as for RunningProgram
    unsigned as_user = 0;              // user and group to run as (0: this process's own)
    int timeout_ms = 120000;           // killed with SIGKILL after this long
    std::function<bool()> before_exec; // runs in the child last; false ends it with status 125
    std::function<int(int pid)> wait;  // waits for the child in place of the timed wait: its wait status
};

struct RunOutcome : ProgramResult {
    bool timed_out = false; // killed at the time limit
};

// Runs the program at `path` in `dir` to its end. The child ends with
// status 125 when it cannot take on the user (or before_exec refuses), 126
// when it cannot set up its files or directory, 127 when exec fails.
RunOutcome RunToEnd(const std::string &dir, const std::string &path, const std::vector<std::string> &args,
                    const RunOptions &options = {});

// "%3ld: %s\n" for the lines numbered from <= k < to.
std::string Listing(const std::vector<std::string> &lines, size_t from, size_t to);
// What the query loop prints for requests whose printed lines are `replies`
// up to the end of input: each reply after its "\nLine nos: " prompt, then
// the last prompt.
std::string Dialogue(const std::vector<std::string> &replies);

// Each test in a fresh temporary directory, in which the programs run.
class ProgramDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    void Put(const std::string &name, const std::string &bytes) const;
    std::string Bytes(const std::string &name) const; // empty when missing
    bool Exists(const std::string &name) const;
    void Remove(const std::string &name) const;
    std::vector<std::string> Names() const; // files in the directory, sorted
    ProgramResult Run(const std::string &name, const std::vector<std::string> &args, const std::string &input,
                      const EnvList &env = {}) const {
        return RunProgram(dir_, name, args, input, env);
    }
    std::string dir_;
};
