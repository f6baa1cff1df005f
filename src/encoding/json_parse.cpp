#include "encoding/json_parse.h"

#include <locale.h>
#include <sodium.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "encoding/json_string.h"
#include "encoding/secret.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// Shorter strings are copied as they are read. Longer ones that need no decoding, as members
// of the top-level object, are filled in only once the whole text is known to be valid, so
// that the longest can take over the text's buffer.
constexpr std::size_t DEFERRED_LENGTH = 4096;

struct DeferredString {
    // Null once a duplicate member has replaced it.
    json* slot;
    std::size_t offset;
    std::size_t length;
};

// The number of values visited.
std::size_t wipeStrings(json& value) noexcept {
    std::size_t visited = 1;
    if (value.is_string()) {
        wipeString(value.get_ref<json::string_t&>());
    } else if (value.is_structured()) {
        for (json& element : value) {
            visited += wipeStrings(element);
        }
    }
    return visited;
}

// Numbers are read as the C locale writes them, whatever locale the process runs in.
locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

// Integers are unsigned or signed 64-bit values when they fit and doubles otherwise; a
// number too large for a double is refused.
bool convertNumber(const std::string& token, bool integral, json& slot) {
    char* end = nullptr;
    if (integral) {
        errno = 0;
        if (token[0] == '-') {
            const long long value = std::strtoll(token.c_str(), &end, 10);
            if (errno == 0) {
                slot = static_cast<json::number_integer_t>(value);
                return true;
            }
        } else {
            const unsigned long long value = std::strtoull(token.c_str(), &end, 10);
            if (errno == 0) {
                slot = static_cast<json::number_unsigned_t>(value);
                return true;
            }
        }
    }
    const double value = ::strtod_l(token.c_str(), &end, cLocale());
    if (!std::isfinite(value)) {
        return false;
    }
    slot = value;
    return true;
}

class Parser {
public:
    Parser(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

    bool parse(json& root);
    // The long strings still to be filled in, in the order they came.
    std::vector<DeferredString> takeDeferred();
    std::size_t work() const { return work_; }

private:
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    void skipWhitespace();
    bool digits();
    bool scalar(json& slot);
    bool literal(std::string_view word, json value, json& slot);
    bool number(json& slot);
    bool stringValue(json& slot);
    bool readString(std::string& out);
    json* nextSlot(json& container);
    json* memberSlot(json& object);
    void forget(json& replaced);

    std::string_view text_;
    std::size_t maxDepth_;
    std::size_t pos_ = 0;
    std::vector<json*> open_;
    std::vector<DeferredString> deferred_;
    // Where each slot's entry lies in deferred_, so that a duplicate finds it at once whatever
    // came before.
    std::unordered_map<const json*, std::size_t> deferredAt_;
    std::size_t work_ = 0;
};

void Parser::skipWhitespace() {
    while (at(' ') || at('\t') || at('\n') || at('\r')) {
        ++pos_;
    }
}

bool Parser::digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        ++pos_;
    }
    return pos_ > start;
}

bool Parser::literal(std::string_view word, json value, json& slot) {
    if (text_.substr(pos_, word.size()) != word) {
        return false;
    }
    pos_ += word.size();
    slot = std::move(value);
    return true;
}

bool Parser::number(json& slot) {
    const std::size_t start = pos_;
    bool integral = true;
    if (at('-')) {
        ++pos_;
    }
    if (at('0')) {
        ++pos_;
    } else if (!digits()) {
        return false;
    }
    if (at('.')) {
        ++pos_;
        if (!digits()) {
            return false;
        }
        integral = false;
    }
    if (at('e') || at('E')) {
        ++pos_;
        if (at('+') || at('-')) {
            ++pos_;
        }
        if (!digits()) {
            return false;
        }
        integral = false;
    }
    // A PIN may come as a number (and is refused later): its copy is wiped like the text.
    std::string token(text_.substr(start, pos_ - start));
    const bool converted = convertNumber(token, integral, slot);
    wipeString(token);
    return converted;
}

bool Parser::readString(std::string& out) {
    const auto extent = findJsonStringEnd(text_, pos_ + 1);
    if (!extent) {
        return false;
    }
    const std::string_view raw = text_.substr(pos_ + 1, extent->end - pos_ - 1);
    pos_ = extent->end + 1;
    if (extent->plain) {
        out.assign(raw);
        return true;
    }
    out.reserve(raw.size());
    return decodeJsonString(raw, out);
}

bool Parser::stringValue(json& slot) {
    slot = json::string_t();
    const auto extent = findJsonStringEnd(text_, pos_ + 1);
    const bool topLevelMember = open_.size() == 1 && open_.front()->is_object();
    if (extent && extent->plain && topLevelMember && extent->end - pos_ - 1 >= DEFERRED_LENGTH) {
        deferredAt_[&slot] = deferred_.size();
        deferred_.push_back({&slot, pos_ + 1, extent->end - pos_ - 1});
        pos_ = extent->end + 1;
        return true;
    }
    // Decoded straight into the value: no temporary copy of a secret is left behind.
    return readString(slot.get_ref<json::string_t&>());
}

bool Parser::scalar(json& slot) {
    if (pos_ == text_.size()) {
        return false;
    }
    switch (text_[pos_]) {
        case '"':
            return stringValue(slot);
        case 't':
            return literal("true", true, slot);
        case 'f':
            return literal("false", false, slot);
        case 'n':
            return literal("null", nullptr, slot);
        default:
            return (at('-') || (text_[pos_] >= '0' && text_[pos_] <= '9')) && number(slot);
    }
}

// A member that comes again replaces the earlier one, as nlohmann's reader does; the earlier
// value may have held a secret.
void Parser::forget(json& replaced) {
    ++work_;
    if (const auto entry = deferredAt_.find(&replaced); entry != deferredAt_.end()) {
        deferred_[entry->second].slot = nullptr;
        deferredAt_.erase(entry);
    }
    work_ += wipeStrings(replaced);
    replaced = nullptr;
}

std::vector<DeferredString> Parser::takeDeferred() {
    work_ += deferred_.size();
    std::erase_if(deferred_, [](const DeferredString& d) { return d.slot == nullptr; });
    deferredAt_.clear();
    return std::move(deferred_);
}

json* Parser::memberSlot(json& object) {
    skipWhitespace();
    if (!at('"')) {
        return nullptr;
    }
    std::string key;
    struct KeyWipe {
        std::string& key;
        ~KeyWipe() { wipeString(key); }
    } keyWipe{key};
    if (!readString(key)) {
        return nullptr;
    }
    skipWhitespace();
    if (!at(':')) {
        return nullptr;
    }
    ++pos_;
    const auto [member, inserted] =
        object.get_ref<json::object_t&>().try_emplace(std::move(key), nullptr);
    if (!inserted) {
        forget(member->second);
    }
    return &member->second;
}

json* Parser::nextSlot(json& container) {
    if (container.is_object()) {
        return memberSlot(container);
    }
    return &container.get_ref<json::array_t&>().emplace_back();
}

// Containers are kept on an explicit stack, so depth costs no recursion.
bool Parser::parse(json& root) {
    if (text_.starts_with('\xEF')) {
        if (!text_.starts_with("\xEF\xBB\xBF")) {
            return false;
        }
        pos_ = 3;
    }
    json* slot = &root;
    for (;;) {
        skipWhitespace();
        if (at('{') || at('[')) {
            if (open_.size() == maxDepth_) {
                return false;
            }
            const bool isObject = text_[pos_++] == '{';
            *slot = isObject ? json::object() : json::array();
            open_.push_back(slot);
            skipWhitespace();
            if (!at(isObject ? '}' : ']')) {
                slot = nextSlot(*slot);
                if (slot == nullptr) {
                    return false;
                }
                continue;
            }
            ++pos_;
            open_.pop_back();
        } else if (!scalar(*slot)) {
            return false;
        }
        // A value is complete: close what ends here, then find where the next value goes.
        for (;;) {
            skipWhitespace();
            if (open_.empty()) {
                return pos_ == text_.size();
            }
            json& container = *open_.back();
            if (at(container.is_object() ? '}' : ']')) {
                ++pos_;
                open_.pop_back();
                continue;
            }
            if (!at(',')) {
                return false;
            }
            ++pos_;
            slot = nextSlot(container);
            if (slot == nullptr) {
                return false;
            }
            break;
        }
    }
}

// The deferred strings get their bytes; the longest takes over the text's buffer, moved to
// its front, and the rest of the buffer is wiped.
void fillDeferred(const std::vector<DeferredString>& deferred, std::string& text) {
    if (deferred.empty()) {
        return;
    }
    const auto longest = std::max_element(
        deferred.begin(), deferred.end(),
        [](const DeferredString& a, const DeferredString& b) { return a.length < b.length; });
    for (auto d = deferred.begin(); d != deferred.end(); ++d) {
        if (d != longest) {
            d->slot->get_ref<json::string_t&>().assign(text, d->offset, d->length);
        }
    }
    std::memmove(text.data(), text.data() + longest->offset, longest->length);
    sodium_memzero(text.data() + longest->length, text.size() - longest->length);
    text.resize(longest->length);
    *longest->slot = std::move(text);
}

}  // namespace

std::optional<json> parseJsonText(std::string&& text, std::size_t maxDepth, JsonReadWork* work) {
    json root;
    bool parsed = false;
    try {
        Parser parser(text, maxDepth);
        parsed = parser.parse(root);
        if (parsed) {
            fillDeferred(parser.takeDeferred(), text);
        }
        if (work != nullptr) {
            work->steps = parser.work();
        }
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) {
        wipeStrings(root);
    }
    wipeString(text);
    // Swapping, unlike clearing, gives the buffer back.
    std::string().swap(text);
    if (!parsed) {
        return std::nullopt;
    }
    return root;
}

}  // namespace zolvane
