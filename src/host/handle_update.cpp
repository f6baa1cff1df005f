/*
 * Runs the update to its end within the call and turns its outcome into a reply. The request is
 * ignored, as the setup comes from the host itself.
 */
#include "errors/error_reply.h"
#include "host/handlers.h"
#include "update/update.h"

namespace zolvane {

using json = nlohmann::json;

json handleUpdate(const json&) {
    const UpdateOutcome outcome = runUpdate(hostUpdateSetup());
    json reply = json::object();
    switch (outcome.kind) {
        case UpdateOutcome::Kind::Updated:
            reply["success"] = true;
            reply["updated"] = true;
            reply["version"] = outcome.version;
            reply["previous_version"] = outcome.previousVersion;
            break;
        case UpdateOutcome::Kind::UpToDate:
            reply["success"] = true;
            reply["up_to_date"] = true;
            reply["version"] = outcome.version;
            break;
        case UpdateOutcome::Kind::Failed:
            // Replaces the empty object whole. A Failed outcome must carry an error, because it is
            // dereferenced unchecked.
            reply = errorReply(*outcome.error, outcome.message);
            break;
    }
    return reply;
}

}  // namespace zolvane
