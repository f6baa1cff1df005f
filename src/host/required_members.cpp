/*
 * Checks a request in passes over one list, so a missing member is reported before a wrong kind,
 * and a wrong kind before an empty text.
 */
#include "host/required_members.h"

#include <string_view>

#include "errors/error_reply.h"

namespace zolvane {

const std::string& memberText(const nlohmann::json& request, const char* name) {
    // at() throws for an absent key and get_ref for a value that is not a string; the reference
    // points into the request.
    return request.at(name).get_ref<const std::string&>();
}

std::optional<nlohmann::json> refusalOf(const RequestData& request,
                                        std::initializer_list<RequiredMember> members,
                                        const char* optional) {
    const nlohmann::json& own = request.members();
    // Pieces are not among members(), so "data" must be asked of the request itself.
    const auto isData = [](const RequiredMember& member) {
        return std::string_view(member.name) == "data";
    };
    for (const RequiredMember& member : members) {
        const bool present =
            isData(member) ? request.hasData() : own.is_object() && own.contains(member.name);
        if (!present) return errorReply(member.missingCode);
    }
    // contains() is false for anything but an object, so no kind check is needed first.
    if (optional != nullptr && own.contains(optional)) memberText(own, optional);
    // Read for their kind only: emptiness is looked at once every kind is right.
    for (const RequiredMember& member : members) {
        if (isData(member)) {
            request.dataEmpty();
        } else {
            memberText(own, member.name);
        }
    }
    for (const RequiredMember& member : members) {
        const bool empty =
            isData(member) ? request.dataEmpty() : memberText(own, member.name).empty();
        if (empty) return errorReply(member.emptyCode);
    }
    return std::nullopt;
}

}  // namespace zolvane
