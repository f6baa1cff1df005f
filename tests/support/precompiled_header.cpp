// Holds the precompiled GoogleTest and nlohmann/json headers the test programs reuse; the
// program itself is GoogleTest's main with no tests.
