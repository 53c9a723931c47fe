/*
 * Turns a client's access into a refusal text or into the JSON shown to it, leaving the decision
 * on a role to access::Refusal.
 */
#include "service/hub/ClientAccess.h"

namespace service {

std::optional<std::string> AccessRefusal(const ClientAccess& access, access::Action action,
                                   access::OutputBits touched) {
    if (access.unrestricted)
        return std::nullopt;
    return access::Refusal(access.name, access.role, action, touched);
}

Json::Value AccessJson(const ClientAccess& access, int outputs) {
    if (access.unrestricted)
        return Json::Value(Json::nullValue);
    Json::Value json(Json::objectValue);
    json["token"] = access.name;
    json["role"] = access::RoleText(access.role);
    json["outputs"] = Json::Value(Json::arrayValue);
    // Asks the same check as a real route request, so the list cannot disagree with it. Output 3
    // is bit 4.
    for (int output = 1; output <= outputs; ++output) {
        const access::OutputBits bit = 1U << (output - 1);
        if (!AccessRefusal(access, access::Action::kRoute, bit))
            json["outputs"].append(output);
    }
    return json;
}

}  // namespace service
