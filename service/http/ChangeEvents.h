// The events of /api/v1/events, made from the hub's changes: one text per change, numbered by
// the feed and shared by every stream; and the state document that the events keep true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/Change.h"
#include "service/hub/ClientAccess.h"
#include "service/http/EventFeed.h"

namespace service {

class Hub;

class ChangeEvents : public ChangeListener {
public:
    ChangeEvents(Hub& hub, EventFeed& feed);
    ~ChangeEvents() override;
    ChangeEvents(const ChangeEvents&) = delete;
    ChangeEvents& operator=(const ChangeEvents&) = delete;

    EventFeed& Feed() { return m_feed; }
    // The whole state as GET /api/v1/state and the events' snapshot give it, with the number of
    // the last event it holds, "you": the lock owner that `viewer` is, which tells the locks
    // it holds from the others', and "access": what its token lets it do (AccessJson). Built
    // again only after a change.
    std::string StateJson(std::string_view viewer, const ClientAccess& access);

    void OnChange(const Change& change) override;

private:
    void BuildStateJson();

    Hub& m_hub;
    EventFeed& m_feed;
    std::string m_stateJson;
    std::optional<std::uint64_t> m_stateJsonId;
};

}  // namespace service
