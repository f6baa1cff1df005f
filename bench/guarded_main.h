// The main function of the benchmark programs: a failure they throw ends them with status 1 and
// its message on standard error, prefixed with the program's name.
#pragma once

namespace bench {

int guardedMain(const char* name, int (*run)(int, char**), int argc, char** argv);

}  // namespace bench
