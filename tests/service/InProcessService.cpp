#include "tests/service/InProcessService.h"

#include <boost/asio/executor_work_guard.hpp>
#include <filesystem>

namespace {

const boost::asio::ip::tcp::endpoint kAnyPort(boost::asio::ip::make_address("127.0.0.1"), 0);

}  // namespace

InProcessService::InProcessService() {
    char pattern[] = "/tmp/korvexd-inproc-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        m_dir = pattern;
    m_store = std::make_unique<service::StateStore>(m_dir);
    m_store->Load();
    m_hub = std::make_unique<service::Hub>(m_io, service::HubOptions{"room"}, m_switch, *m_store);
    m_feed = std::make_unique<service::EventFeed>();
    m_feed->SetDefer(
        [this](std::function<void()> work) { boost::asio::post(m_io, std::move(work)); });
    m_events = std::make_unique<service::ChangeEvents>(*m_hub, *m_feed);
    m_history = std::make_unique<service::History>(m_io, *m_hub, *m_store);
    m_security = std::make_unique<service::Security>("", 0, std::vector<std::string>{});
    m_api = std::make_unique<service::Api>(*m_hub, *m_events, *m_history, *m_security);
    m_http = std::make_unique<service::HttpServer>(m_io, kAnyPort, *m_hub, *m_events, *m_api,
                                                   *m_security, service::PageHandler{});
    m_share = std::make_unique<service::LineShare>(m_io, kAnyPort, std::vector<service::Network>{},
                                                   *m_hub);
    m_videohub = std::make_unique<service::VideohubFace>(m_io, kAnyPort,
                                                         std::vector<service::Network>{}, *m_hub);
    m_http->Start();
    m_share->Start();
    m_videohub->Start();
    m_httpPort = m_http->Endpoint().port();
    m_linePort = m_share->Endpoint().port();
    m_videohubPort = m_videohub->Endpoint().port();
    m_security->SetPort(m_httpPort);
    m_switch.Up();
    m_switch.Answer("S0400010203L");
    m_thread = std::thread([this] {
        auto work = boost::asio::make_work_guard(m_io);
        m_io.run();
    });
}

InProcessService::~InProcessService() {
    Run([this] {
        m_http->Stop();
        m_share->Stop();
        m_videohub->Stop();
        m_hub->Stop();
    });
    m_io.stop();
    m_thread.join();
    m_videohub.reset();
    m_share.reset();
    m_http.reset();
    m_api.reset();
    m_history.reset();
    m_events.reset();
    m_hub.reset();
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

std::size_t InProcessService::AnswerUntilSent(const std::string& frame, const std::string& reply,
                                              std::size_t limit) {
    return Run([&] {
        std::size_t answered = 0;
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
