/*
 * Opens a serial port and runs commands over it one at a time, with a monitor thread filling
 * m_owner's queue and the calling thread decoding what it takes from there. Exchange sends a
 * frame, then hands each batch of input to Decode until the awaited reply has been applied, the
 * port fails or the time runs out. The decoder's state lives in globals (g_nRxState, g_RxBuf,
 * g_nRxCount), not in the Session, so decoding must stay on one thread. With verbose on, Trace
 * reports the traffic on standard error.
 */
#include "cli/Session.h"

#include <cstdio>
#include <cstdlib>

#include "cli/Failure.h"
#include "protocol/CommandFrame.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/SwitchLine.h"

namespace cli {
namespace {

// The reply just completed, as its bytes read: "S0901L".
std::string FrameText() {
    std::string text = "S";
    // High nibble first, so the bytes 0x09 0x01 give "S0901L". The second bound keeps the loop
    // inside the buffer whatever the count says.
    for (int i = 0; i < g_nRxCount && i < kRxBufSize; ++i) {
        text += NibbleToHex(g_RxBuf[i] >> 4);
        text += NibbleToHex(g_RxBuf[i]);
    }
    return text + "L";
}

// Control characters and the like escaped, so that noise shows on one line.
std::string Printable(const std::string& text) {
    std::string out;
    // Reading as unsigned char keeps bytes from 0x80 up positive for the comparisons and for %02X.
    // The backslash is escaped too, so a received backslash cannot be mistaken for the start of an
    // escape.
    for (unsigned char ch : text) {
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch < 0x20 || ch >= 0x7F || ch == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", ch);
            out += escaped;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

}  // namespace

// Accepts "COM" in any case plus one or two digits. "com7" gives 7; "COM07" gives 0 because of its
// leading zero, and so is treated as a device name.
unsigned ComPortNumber(const std::string& port) {
    if (port.size() < 4 || port.size() > 5)
        return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((port[i] | 0x20) != "com"[i])
            return 0;
    }
    unsigned number = 0;
    for (std::size_t i = 3; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9')
            return 0;
        number = number * 10 + static_cast<unsigned>(port[i] - '0');
    }
    return number >= 1 && number < MaxSerialPortNum && port[3] != '0' ? number : 0;
}

Session::Session(const std::string& port, int timeoutMs, bool verbose)
    : m_timeoutMs(timeoutMs), m_bVerbose(verbose) {
    unsigned portnr = ComPortNumber(port);
    // The variable must be set before InitialisePort, which is given only the number.
    // MaxSerialPortNum is free for this because ComPortNumber returns only numbers below it.
    if (portnr == 0) {
        portnr = kNamedPortNumber;
        setenv(("KORVEX_COM" + std::to_string(portnr)).c_str(), port.c_str(), 1);
    }
    const serial::OpenResult opened =
        m_port.InitialisePort(&m_owner, portnr, kSwitchBaudRate, kSwitchParity, kSwitchDataBits,
                              kSwitchStopBits, EV_RXCHAR, kSwitchSendBufferSize);
    if (!opened)
        throw Failure(kExitPort, "cannot open " + opened.Reason());
    // A setting the device refused leaves the port open, as in the window: worth a warning, as
    // the line may still work.
    std::string ignored;
    // A deadline of now makes Take return at once with whatever error opening has queued. Left in
    // the queue, that error would make the first Exchange fail. Taking it before the monitor
    // starts also keeps later read errors from being shown as a mere warning.
    if (const std::string warning = m_owner.Take(QueuedPortOwner::Clock::now(), ignored);
        !warning.empty())
        std::fprintf(stderr, "korvexctl: %s: %s\n", opened.device.c_str(), warning.c_str());
    if (!m_port.StartMonitor())
        throw Failure(kExitPort, "cannot watch " + opened.device + ": no thread could be started");
    Trace("opened " + opened.device);
}

// Members are destroyed in reverse order, so m_port goes before the m_owner it was given a pointer
// to. Keep m_owner declared first.
Session::~Session() {
    m_port.SignalStop();
    m_port.ClosePort();
}

void Session::Exchange(const std::string& what, const char* frame, ReplyKind awaited, int index) {
    Trace("-> " + std::string(frame));
    m_port.SendText(frame);
    // The deadline is fixed once per command, so unrelated replies do not extend the wait.
    const auto deadline = QueuedPortOwner::Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    std::string input;
    for (;;) {
        const std::string error = m_owner.Take(deadline, input);
        if (!error.empty())
            throw Failure(kExitPort, what + ": the port failed: " + error);
        if (!input.empty() && Decode(what, input, awaited, index))
            return;
        // Checked after every read: a line that never falls silent still runs out of time.
        if (QueuedPortOwner::Clock::now() >= deadline)
            break;
    }
    if (!m_noise.empty())
        Trace("<- noise \"" + Printable(m_noise) + "\"");
    m_noise.clear();
    throw Failure(kExitSwitch, what + ": no " +
                                   (awaited == ReplyKind::AckDone ? "acknowledgement" : "answer") +
                                   " within " + std::to_string(m_timeoutMs) + " ms");
}

bool Session::Decode(const std::string& what, const std::string& input, ReplyKind awaited,
                     int index) {
    for (const char ch : input) {
        const auto byte = static_cast<unsigned char>(ch);
        // Only an 'S' can start a frame, so anything else between frames is collected as noise.
        // Inside a frame every byte goes to the decoder.
        if (g_nRxState == RX_IDLE && byte != 'S') {
            m_noise += ch;
            continue;
        }
        if (!DecodeReplyChar(byte))
            continue;
        if (!m_noise.empty())
            Trace("<- noise \"" + Printable(m_noise) + "\"");
        m_noise.clear();
        const std::string text = FrameText();
        // A reply of 09 followed by anything but 01 is a refusal. This and the frame text must be
        // taken before ClearReplyBuffer, as both read the receive buffer.
        const bool refused = g_RxBuf[0] == 9 && g_RxBuf[1] != 1;
        const ReplyEffect effect = ApplyReply();
        ClearReplyBuffer();
        EndReply();
        // Each completed reply is applied to the protocol state, awaited or not; this only decides
        // whether the wait is over. The index counts for EDID settings alone, so settings for
        // another input do not end it.
        const bool matched =
            effect.kind == awaited && (awaited != ReplyKind::EdidSettings || effect.index == index);
        if (refused && awaited == ReplyKind::AckDone)
            throw Failure(kExitSwitch, what + ": the switch refused it (" + text + ")");
        Trace("<- " + text + (matched ? "" : " ignored"));
        if (matched)
            return true;
    }
    return false;
}

void Session::Trace(const std::string& line) const {
    if (m_bVerbose)
        std::fprintf(stderr, "korvexctl: %s\n", line.c_str());
}

}  // namespace cli
