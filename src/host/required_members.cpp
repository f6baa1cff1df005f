#include "host/required_members.h"

#include "errors/error_reply.h"

namespace zolvane {

const std::string& memberText(const nlohmann::json& request, const char* name) {
    return request.at(name).get_ref<const std::string&>();
}

std::optional<nlohmann::json> refusalOf(const nlohmann::json& request,
                                        std::initializer_list<RequiredMember> members,
                                        const char* optional) {
    for (const RequiredMember& member : members) {
        if (!request.is_object() || !request.contains(member.name))
            return errorReply(member.missingCode);
    }
    if (optional != nullptr && request.contains(optional)) memberText(request, optional);
    for (const RequiredMember& member : members) memberText(request, member.name);
    for (const RequiredMember& member : members) {
        if (memberText(request, member.name).empty()) return errorReply(member.emptyCode);
    }
    return std::nullopt;
}

}  // namespace zolvane
