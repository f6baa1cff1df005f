// Secrets held in memory (PINs, key texts): wipeString for a string that held one, SecretString,
// a string that wipes its whole buffer (spare capacity included) with sodium_memzero when it
// goes and before it would grow into a new one, and RequestPinWipe, which wipes a request's
// "pin" however the handling of that request ends.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zolvane {

// Overwrites the string's whole buffer in a way the compiler cannot remove, and leaves it empty.
void wipeString(std::string& secret) noexcept;

class SecretString {
public:
    SecretString() = default;
    // Takes over `value`'s buffer; what a short value leaves in the moved-from string is wiped.
    explicit SecretString(std::string&& value) noexcept;
    // `size` zero bytes in a buffer allocated once, to be filled through data().
    explicit SecretString(std::size_t size);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { wipeString(value_); }

    // Replaces the value; the old one is wiped first, in the buffer that may be given up.
    void assign(std::string_view text);
    // A shorter size keeps the buffer, so the bytes cut off are wiped with it later.
    void shrink(std::size_t size) noexcept;
    void clear() noexcept { wipeString(value_); }

    char* data() noexcept { return value_.data(); }
    const char* data() const noexcept { return value_.data(); }
    // The same bytes, for interfaces that take unsigned ones.
    unsigned char* bytes() noexcept { return reinterpret_cast<unsigned char*>(value_.data()); }
    const unsigned char* bytes() const noexcept {
        return reinterpret_cast<const unsigned char*>(value_.data());
    }
    std::size_t size() const noexcept { return value_.size(); }
    bool empty() const noexcept { return value_.empty(); }
    std::string_view view() const noexcept { return value_; }
    const std::string& value() const noexcept { return value_; }

private:
    std::string value_;
};

// Wipes `request`'s "pin", when it is a string, as the scope ends.
class RequestPinWipe {
public:
    explicit RequestPinWipe(nlohmann::json& request) noexcept : request_(request) {}
    ~RequestPinWipe();
    RequestPinWipe(const RequestPinWipe&) = delete;
    RequestPinWipe& operator=(const RequestPinWipe&) = delete;

private:
    nlohmann::json& request_;
};

}  // namespace zolvane
