#include "service/lineshare/LineShare.h"

#include "protocol/CommandParser.h"
#include "protocol/SwitchReplies.h"
#include "service/tcp/HttpSniffer.h"
#include "service/base/Log.h"

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Commands in the switch's own frames, each answered as the switch answers it.
class LineShare::Codec : public TcpClient::Codec {
public:
    Codec(LineShare& share, TcpClient& client) : m_share(share), m_client(client) {}

    void Take(std::string_view bytes) override {
        if (m_sniffer.Current() == HttpSniffer::Verdict::kUndecided) {
            m_held.append(bytes);
            const HttpSniffer::Verdict verdict = m_sniffer.Feed(bytes);
            if (verdict == HttpSniffer::Verdict::kUndecided)
                return;
            if (verdict == HttpSniffer::Verdict::kHttp) {
                Log(Priority::kWarning,
                    m_client.Name() + " spoke HTTP (a web page's request?) and was dropped");
                return m_client.Close();
            }
            bytes = m_held;
        }
        for (const char ch : bytes) {
            std::optional<ReceivedFrame> frame = m_parser.Feed(ch);
            if (frame)
                Submit(*frame);
            if (m_client.Client() == nullptr)
                return;
        }
        m_held = std::string();
    }

private:
    void Submit(const ReceivedFrame& frame) {
        std::optional<session::Request> request = session::Request::FromCommand(frame);
        if (!request) {
            // The switch would ignore it too; it is not sent.
            Log(Priority::kDebug, m_client.Name() + ": not a command of the switch: \"" +
                                      frame.text.substr(0, 80) + "\"");
            return;
        }
        // Told only while its client of the hub is there, which the codec outlives.
        m_share.m_hub.Submit(*m_client.Client(), verb::Forward{std::move(*request)},
                             [this](const Outcome& outcome) { Answer(outcome); });
    }

    void Answer(const Outcome& outcome) {
        switch (outcome.kind) {
            case Outcome::kDone:
            case Outcome::kRefused:
                m_client.Send(Share(outcome.reply));
                break;
            case Outcome::kTimedOut:
            case Outcome::kOffline:
                // The switch said nothing: neither does the share.
                break;
            case Outcome::kBusy:
            case Outcome::kLocked:
            case Outcome::kBadInput:
            case Outcome::kNotFound:
            case Outcome::kStoreError:
            case Outcome::kNotAllowed:
                // Said as the switch says it: a program of the switch knows no other refusal.
                m_client.Send(Share(std::string(kRefusalReply)));
                break;
        }
    }

    LineShare& m_share;
    TcpClient& m_client;
    HttpSniffer m_sniffer;
    std::string m_held;  // what came before the sniffer decided
    CommandParser m_parser;
};

LineShare::LineShare(asio::io_context& io, const tcp::endpoint& endpoint, std::vector<Network> from,
                     Hub& hub)
    : TcpFace(io, Face::kLine, endpoint, std::move(from), hub) {
    m_hub.Listen(Audience::kLineShare, *this);
}

LineShare::~LineShare() {
    m_hub.Unlisten(Audience::kLineShare);
    DetachAll();
}

std::unique_ptr<TcpClient::Codec> LineShare::NewCodec(TcpClient& client) {
    return std::make_unique<Codec>(*this, client);
}

void LineShare::OnChange(const Change& change) {
    if (change.kind != ChangeKind::kRoutes)
        return;
    // The client whose command changed the routes has its reply; the others get the switch's
    // own reports, as if each had been watching the line.
    std::string reports;
    const session::SwitchState& state = m_hub.Switch();
    for (int output = 0; output < session::kOutputs; ++output) {
        if (change.outputs & (1u << output) && state.routes[output])
            reports += RouteReport(output, *state.routes[output]);
    }
    if (reports.empty())
        return;
    const SharedText text = Share(std::move(reports));
    ForEach<Codec>([&](TcpClient& client, Codec&) {
        if (client.Client() != change.client)
            client.Send(text);
    });
}

}  // namespace service
