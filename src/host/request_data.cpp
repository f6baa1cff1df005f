#include "host/request_data.h"

#include "host/required_members.h"

namespace zolvane {

bool RequestData::hasData() const {
    return pieces_ != nullptr || (request_.is_object() && request_.contains("data"));
}

bool RequestData::dataEmpty() const {
    return pieces_ != nullptr ? pieces_->empty() : memberText(request_, "data").empty();
}

Base64Input& RequestData::data() {
    if (pieces_ != nullptr) return *pieces_;
    if (!own_) own_.emplace(memberText(request_, "data"));
    return *own_;
}

const std::string& RequestData::dataText() {
    if (pieces_ == nullptr) return memberText(request_, "data");
    joined_ = pieces_->joined();
    return joined_;
}

}  // namespace zolvane
