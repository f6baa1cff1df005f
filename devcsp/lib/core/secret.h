// Text that must not outlive its use, such as a PIN: one buffer, allocated once so that no
// stale copy is left behind by growth, wiped with OPENSSL_cleanse when it goes.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace devcsp {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::size_t capacity) : bytes_(capacity) {}
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(SecretText&& other) noexcept {
        wipe();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        other.size_ = 0;
        return *this;
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    std::span<char> buffer() noexcept { return bytes_; }
    void setSize(std::size_t size) noexcept {
        size_ = size <= bytes_.size() ? size : bytes_.size();
    }
    std::string_view view() const noexcept { return {bytes_.data(), size_}; }

private:
    void wipe() noexcept {
        if (!bytes_.empty()) {
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
        }
    }

    std::vector<char> bytes_;
    std::size_t size_ = 0;
};

}  // namespace devcsp
