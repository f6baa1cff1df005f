// A child process on two pipes (its standard input and output), with what the benchmark reads of
// it from /proc while it runs: CPU time, peak resident memory and bytes written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Whole reads and writes of a descriptor; false when it ended or failed first.
bool writeAll(int fd, std::string_view bytes);
bool writeAllv(int fd, const std::vector<std::string_view>& parts);
bool readAll(int fd, char* buffer, std::size_t length);

// One frame's body, or false when the input ended or the length passed `limit`.
bool readFrame(int fd, std::string& body, std::uint32_t limit = 1u << 30);
// The 4-byte native-order length before a body of `length` bytes.
std::string frameHeader(std::size_t length);

class Child {
public:
    // Starts `program` with the benchmark's environment; standard error goes to /dev/null.
    explicit Child(const std::string& program);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    int in() const { return in_; }
    int out() const { return out_; }
    pid_t pid() const { return pid_; }

    // CPU time of all its threads so far, in seconds.
    double cpuSeconds() const;
    // VmHWM, in bytes.
    std::uint64_t peakResident() const;
    // Bytes it has passed to write(2) and its kin so far (wchar).
    std::uint64_t bytesWritten() const;
    // VmRSS, in bytes.
    std::uint64_t resident() const;
    // The descriptors it has open now.
    std::size_t openDescriptors() const;

    // Closes its input: the host sees the end of its input.
    void closeInput();
    // Closes its input and waits for it; its exit status, or -1 when it did not exit normally.
    int finish();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

}  // namespace bench
