// tempdir.cc - the tests' scratch folders.
#include "tempdir.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

std::string TempRoot() {
    const char *t = getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

namespace {
// The folder a death test's child made, removed when it exits.
std::string child_dir;
std::string RemoveCommand(const std::string &dir) {
    return "rm -rf '" + dir + "' '" + dir + "'.*";
}
void RemoveChildDir() {
    if (!child_dir.empty() && chdir("/") == 0 && system(RemoveCommand(child_dir).c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", child_dir.c_str());
}
// The test folder of this process, passed to its death tests' children.
const char kParentDirVariable[] = "PELK_TEST_PARENT_DIR";
} // namespace

std::string MakeTestDir(const char *prefix) {
    const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const char *parent = getenv(kParentDirVariable);
    std::string tmpl = child && parent && *parent ? std::string(parent) + ".child-XXXXXX"
                                                  : TempRoot() + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return "";
    if (child) {
        if (child_dir.empty())
            atexit(RemoveChildDir);
        child_dir = tmpl;
    } else {
        setenv(kParentDirVariable, tmpl.c_str(), 1);
    }
    return tmpl;
}

void RemoveTestDir(const std::string &dir) {
    if (dir.empty())
        return;
    if (system(RemoveCommand(dir).c_str()) != 0)
        ADD_FAILURE() << "could not remove " << dir;
}
