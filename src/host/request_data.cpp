/*
 * Gives handlers one view of "data", whether it came as session pieces or as a member: pieces_ is
 * asked first, then own_, and the JSON member last.
 */
#include "host/request_data.h"

#include <utility>

#include "host/required_members.h"

namespace zolvane {

RequestData::RequestData(nlohmann::json& request) : request_(request) {
    if (!request.is_object()) return;
    const auto data = request.find("data");
    if (data != request.end() && data->is_string()) {
        // The key stays in the object; its text is handed over, so later reads go through own_.
        own_.emplace(std::move(data->get_ref<std::string&>()));
    }
}

bool RequestData::hasData() const {
    return pieces_ != nullptr || own_ || (request_.is_object() && request_.contains("data"));
}

bool RequestData::dataEmpty() const {
    if (pieces_ != nullptr) return pieces_->empty();
    return own_ ? own_->empty() : memberText(request_, "data").empty();
}

// A "data" of another kind raises the type error here.
Base64Input& RequestData::data() {
    if (pieces_ != nullptr) return *pieces_;
    if (!own_) own_.emplace(memberText(request_, "data"));
    return *own_;
}

const std::string& RequestData::dataText() {
    if (pieces_ == nullptr && !own_) return memberText(request_, "data");
    // Each call that gets here overwrites joined_, so a reference returned earlier shows the new
    // text.
    joined_ = data().joined();
    return joined_;
}

}  // namespace zolvane
