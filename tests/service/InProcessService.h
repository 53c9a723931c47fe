// korvexd in the test's own process, built as korvexd builds itself (service::Service) on free
// ports of 127.0.0.1 and on a clock the test moves on, in front of a switch in the test's hands
// (or a line of the test's): the hub, the events, the HTTP listener, the line share and the
// router protocol run in a loop on a thread of their own, as in the service; the test reaches
// them through sockets, and touches the switch, the hub and the clock only through Run, on that
// loop.
#pragma once

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/Service.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"
#include "tests/service/FakeSwitch.h"

class InProcessService {
public:
    // Options as korvexd's on free ports of 127.0.0.1 with the poll off, changed by `adjust`.
    // Without a port the switch is the test's, up, with the routes 1, 2, 3, 4 read; with one,
    // the service opens that line itself, as korvexd does.
    explicit InProcessService(
        const std::function<void(service::ServiceOptions&)>& adjust = nullptr);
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
    ManualClock& Clock() { return m_clock; }
    // Moves the service's time on by `step`, calling each timer due on the way.
    void Advance(ManualClock::Duration step) {
        Run([&] { m_clock.Advance(step); });
    }
    // A timer of the service is due `after` from now.
    bool Due(ManualClock::Duration after) {
        return Run([&] {
            const std::vector<ManualClock::TimePoint> due = m_clock.Due();
            return std::find(due.begin(), due.end(), m_clock.Now() + after) != due.end();
        });
    }
    std::size_t HttpClients() {
        return Run([this] { return m_service->Http().Clients(); });
    }
    std::size_t LineClients() {
        return Run([this] { return m_service->Share()->Clients(); });
    }
    std::size_t RouterClients() {
        return Run([this] { return m_service->Videohub()->Clients(); });
    }
    service::Hub& Hub() { return m_service->GetHub(); }
    // The token files read again, as on SIGHUP.
    bool ReloadTokens() {
        return Run([this] { return m_service->ReloadTokens(); });
    }
    // What SIGHUP does to the TLS pair.
    void ReloadTls() {
        Run([this] { m_service->ReloadTls(); });
    }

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
    ManualClock m_clock;
    TempFolder m_dir{"korvexd-inproc"};
    FakeSwitch m_switch{m_clock};
    std::unique_ptr<service::Service> m_service;
    std::uint16_t m_httpPort = 0;
    std::uint16_t m_linePort = 0;
    std::uint16_t m_videohubPort = 0;
    std::thread m_thread;
};
