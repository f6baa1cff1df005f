/*
 * Turns an exception derived from std::exception into status 1 and a message; otherwise run's own
 * status passes through.
 */
#include "guarded_main.h"

#include <exception>
#include <iostream>

namespace bench {

int guardedMain(const char* name, int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << name << ": " << error.what() << "\n";
        return 1;
    }
}

}  // namespace bench
