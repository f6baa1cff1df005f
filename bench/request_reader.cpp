// zolvane-bench-reader: the host's request reader on texts built to find work that grows with
// more than the text's length: many long top-level strings followed by many duplicate members,
// duplicates of long strings, and duplicates inside a nested object. Prints a Markdown table of
// the CPU time of each read (the median of --runs) and its time per MiB of text.
//   zolvane-bench-reader [--runs N] [--scale F]   (F multiplies every count; default 1)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoding/json_parse.h"
#include "guarded_main.h"

namespace {

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Shape {
    const char* name;
    std::size_t longStrings;
    std::size_t duplicates;
    // "top": `"L0":0` at the top level; "long": `"L0":"<4096 a>"`; "nested": `"k":0` inside
    // one member object.
    const char* kind;
};

std::string build(const Shape& shape) {
    const std::string longValue = "\"" + std::string(4096, 'a') + "\"";
    std::string text = "{\"type\":\"ping\"";
    for (std::size_t i = 0; i < shape.longStrings; ++i) {
        text += ",\"L" + std::to_string(i) + "\":" + longValue;
    }
    const std::string kind = shape.kind;
    if (kind == "nested") {
        text += ",\"o\":{\"k\":0";
    }
    for (std::size_t i = 0; i < shape.duplicates; ++i) {
        text += kind == "top" ? ",\"L0\":0" : kind == "long" ? ",\"L0\":" + longValue : ",\"k\":0";
    }
    if (kind == "nested") {
        text += "}";
    }
    return text + "}";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run(int argc, char** argv) {
    int runs = 3;
    double scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--runs" && i + 1 < argc) {
            runs = std::stoi(argv[++i]);
        } else if (name == "--scale" && i + 1 < argc) {
            scale = std::stod(argv[++i]);
        } else {
            std::cerr << "usage: zolvane-bench-reader [--runs N] [--scale F]\n";
            return 2;
        }
    }
    const auto n = [scale](std::size_t count) {
        return static_cast<std::size_t>(static_cast<double>(count) * scale);
    };
    const std::vector<Shape> shapes = {
        {"long strings only", n(8000), 0, "top"},
        {"duplicates only", 0, n(4000000), "top"},
        {"long strings, then duplicates", n(2000), n(1000000), "top"},
        {"long strings, then duplicates", n(8000), n(4000000), "top"},
        {"duplicates of a long string", 0, n(8000), "long"},
        {"long strings, then duplicates of a long string", n(8000), n(8000), "long"},
        {"long strings, then nested duplicates", n(8000), n(4000000), "nested"},
    };
    std::cout << "| shape | long strings | duplicates | text MiB | read CPU s | s per MiB |\n"
                 "|---|---:|---:|---:|---:|---:|\n";
    for (const Shape& shape : shapes) {
        const std::string text = build(shape);
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            std::string copy = text;
            const double start = cpuSeconds();
            const bool read = zolvane::parseJsonText(std::move(copy)).has_value();
            times.push_back(cpuSeconds() - start);
            if (!read) {
                throw std::runtime_error(std::string("the reader refused: ") + shape.name);
            }
        }
        const double mib = static_cast<double>(text.size()) / 1048576.0;
        const double seconds = median(times);
        std::printf("| %s | %zu | %zu | %.1f | %.3f | %.4f |\n", shape.name, shape.longStrings,
                    shape.duplicates, mib, seconds, seconds / mib);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::guardedMain("zolvane-bench-reader", &run, argc, argv);
}
