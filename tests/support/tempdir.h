// tempdir.h - the tests' scratch folders: under TMPDIR when it is set, one
// per test, removed with everything made beside it, also by a death test's
// child.
#pragma once

#include <string>

// The folder for scratch files: TMPDIR when set, else /tmp.
std::string TempRoot();
// A new folder <TempRoot>/<prefix>-XXXXXX for one test. In a death test's
// child, which runs the test again in a new process, the folder is made
// beside its parent's (<parent>.child-XXXXXX) and removed when the child
// exits; the parent's removal takes it too when the child was killed.
std::string MakeTestDir(const char *prefix);
// Removes a test's folder and whatever was made beside it under its name
// (its death-test children's folders, its .in and .out files).
void RemoveTestDir(const std::string &dir);
