/*
 * Builds a service on free local ports, runs its loop on a second thread and takes it down again.
 * The service starts, its ports are read and the switch gets its first answer before that thread
 * exists. Afterwards work is posted to the loop through Run, which the destructor also uses to
 * stop the service before it joins the thread.
 */
#include "tests/service/InProcessService.h"

#include <boost/asio/executor_work_guard.hpp>

namespace {

const boost::asio::ip::tcp::endpoint kAnyPort(boost::asio::ip::make_address("127.0.0.1"), 0);

}  // namespace

InProcessService::InProcessService(const std::function<void(service::ServiceOptions&)>& adjust) {
    service::ServiceOptions options;
    options.name = "room";
    options.listen = kAnyPort;
    options.lineShare.listen = kAnyPort;
    options.videohub.listen = kAnyPort;
    options.videohub.defaulted = false;
    options.pollSeconds = 0;
    options.stateDir = m_dir.Path();
    if (adjust)
        adjust(options);
    const bool fake = options.port.empty();
    m_service =
        std::make_unique<service::Service>(m_io, m_clock, options, fake ? &m_switch : nullptr);
    if (!m_service->Start())
        throw std::runtime_error("the in-process service cannot listen");
    // The listeners ask for port 0, so the numbers the system chose are known only after Start.
    m_httpPort = m_service->Http().Endpoint().port();
    if (m_service->Share() != nullptr)
        m_linePort = m_service->Share()->Endpoint().port();
    if (m_service->Videohub() != nullptr)
        m_videohubPort = m_service->Videohub()->Endpoint().port();
    if (fake) {
        m_switch.Up();
        m_switch.Answer("S0400010203L");
    }
    m_thread = std::thread([this] {
        // Keeps run() from returning while no handler is pending.
        auto work = boost::asio::make_work_guard(m_io);
        m_io.run();
    });
}

InProcessService::~InProcessService() {
    std::promise<void> stopped;
    Run([&] {
        m_service->Stop([&stopped] { stopped.set_value(); });
        // A command in flight on a line of its own is waited for this long.
        m_clock.Advance(service::kStopGrace);
    });
    // Waited for outside Run, so that the loop stays free to finish the stop; `stopped` has to
    // outlive the callback.
    stopped.get_future().wait();
    m_io.stop();
    m_thread.join();
    m_service.reset();
}

std::size_t InProcessService::AnswerUntilSent(const std::string& frame, const std::string& reply,
                                              std::size_t limit) {
    return Run([&] {
        std::size_t answered = 0;
        // With 3 frames sent already the search starts at index 3, so an equal frame from before
        // this call does not count.
        const std::size_t before = m_switch.Sent().size();
        const auto sent = [&] {
            const std::vector<std::string>& all = m_switch.Sent();
            return std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), frame) !=
                   all.end();
        };
        while (!sent() && answered < limit && !m_switch.InFlight().empty()) {
            m_switch.Answer(reply);
            ++answered;
        }
        return answered;
    });
}
