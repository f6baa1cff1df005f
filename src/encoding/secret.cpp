#include "encoding/secret.h"

#include <sodium.h>

#include <nlohmann/json.hpp>
#include <utility>

namespace zolvane {

void wipeString(std::string& secret) noexcept {
    // Growing to the capacity never reallocates; it brings bytes left there by an earlier,
    // longer value into the range that is wiped.
    secret.resize(secret.capacity());
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

SecretString::SecretString(std::string&& value) noexcept : value_(std::move(value)) {
    wipeString(value);
}

SecretString::SecretString(std::size_t size) : value_(size, '\0') {}

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
    wipeString(other.value_);
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipeString(value_);
        value_ = std::move(other.value_);
        wipeString(other.value_);
    }
    return *this;
}

void SecretString::assign(std::string_view text) {
    // Wiped first, so a buffer too small for `text` holds only zeros when it is given back.
    wipeString(value_);
    value_.assign(text);
}

void SecretString::shrink(std::size_t size) noexcept {
    if (size < value_.size()) value_.resize(size);
}

RequestPinWipe::~RequestPinWipe() {
    if (const auto pin = request_.find("pin"); pin != request_.end() && pin->is_string()) {
        wipeString(pin->get_ref<std::string&>());
    }
}

}  // namespace zolvane
