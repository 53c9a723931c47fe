// korvexd's faces in the test's own process, on free ports of 127.0.0.1, in front of a switch in
// the test's hands: the hub, the events, the HTTP listener, the line share and the router
// protocol run in a loop on a thread of their own, as in the service; the test reaches them
// through sockets, and touches the switch and the hub only through Run, on that loop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/Api.h"
#include "service/ChangeEvents.h"
#include "service/EventFeed.h"
#include "service/History.h"
#include "service/HttpServer.h"
#include "service/Hub.h"
#include "service/LineShare.h"
#include "service/Security.h"
#include "service/StateStore.h"
#include "service/VideohubFace.h"
#include "tests/service/FakeSwitch.h"

class InProcessService {
public:
    // The switch is up, with the routes 1, 2, 3, 4 read.
    InProcessService();
    ~InProcessService();
    InProcessService(const InProcessService&) = delete;
    InProcessService& operator=(const InProcessService&) = delete;

    // Runs `work` on the service's loop and waits for it.
    template <class Work>
    auto Run(Work work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(m_io, [&task] { task(); });
        return result.get();
    }

    std::uint16_t HttpPort() const { return m_httpPort; }
    std::uint16_t LinePort() const { return m_linePort; }
    std::uint16_t VideohubPort() const { return m_videohubPort; }
    // On the loop only.
    FakeSwitch& Switch() { return m_switch; }
    std::size_t LineClients() {
        return Run([this] { return m_share->Clients(); });
    }
    std::size_t RouterClients() {
        return Run([this] { return m_videohub->Clients(); });
    }
    service::Hub& Hub() { return *m_hub; }

    // Every frame the hub gave the switch so far, sent or still queued.
    std::vector<std::string> Submitted() {
        return Run([this] { return m_switch.Submitted(); });
    }
    // Answers the command in flight with `reply` until `frame` has been sent or `limit` commands
    // were answered; how many were answered before `frame` went.
    std::size_t AnswerUntilSent(const std::string& frame, const std::string& reply,
                                std::size_t limit);

private:
    boost::asio::io_context m_io;
    std::string m_dir;
    FakeSwitch m_switch;
    std::unique_ptr<service::StateStore> m_store;
    std::unique_ptr<service::Hub> m_hub;
    std::unique_ptr<service::EventFeed> m_feed;
    std::unique_ptr<service::ChangeEvents> m_events;
    std::unique_ptr<service::History> m_history;
    std::unique_ptr<service::Security> m_security;
    std::unique_ptr<service::Api> m_api;
    std::unique_ptr<service::HttpServer> m_http;
    std::unique_ptr<service::LineShare> m_share;
    std::unique_ptr<service::VideohubFace> m_videohub;
    std::uint16_t m_httpPort = 0;
    std::uint16_t m_linePort = 0;
    std::uint16_t m_videohubPort = 0;
    std::thread m_thread;
};
