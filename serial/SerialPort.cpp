#include "serial/SerialPort.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "serial/Diagnostics.h"
#include "serial/PortNames.h"

namespace {

// Bytes taken from the device per hand-off to the owner. A reply of the switch is a few dozen
// bytes; a larger burst simply takes several rounds.
constexpr std::size_t kReceiveChunk = 4096;

// A write may take this long per byte, and this long again for the whole.
constexpr std::uint32_t kWriteTimeoutMs = 1000;

}  // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
    SignalStop();
    StopMonitor();
    TRACE("Thread ended\n");
}

serial::OpenResult CSerialPort::InitialisePort(serial::PortOwner* pPortOwner, unsigned portnr,
                                               unsigned baud, char parity, unsigned databits,
                                               unsigned stopbits, std::uint32_t dwCommEvents,
                                               unsigned writebuffersize) {
    // Written as the diagnostics have always printed them.
    // clang-format off
    ASSERT(portnr > 0 && portnr < MaxSerialPortNum+1);
    ASSERT(pPortOwner != NULL);  // NOLINT(modernize-use-nullptr)
    // clang-format on

    if (StopMonitor())
        TRACE("Thread ended\n");

    // The old monitor has ended, so nothing waits on the old events any more: they are closed
    // here rather than left behind on every connect.
    serial::DeviceError eventError = m_hSendEvent.Create();
    if (!eventError)
        eventError = m_hStopEvent.Create();
    m_hWaitHandles = {m_hStopEvent.Handle(), -1, m_hSendEvent.Handle()};

    m_pOwnerWnd = pPortOwner;
    {
        std::lock_guard lock(m_csSendBuffer);
        m_pSendBuffer = std::make_unique<char[]>(std::max(writebuffersize, 1u));
        m_nSendBufferSize = writebuffersize;
        m_nSendBufferUsed = 0;
    }
    m_nPort = portnr;
    m_dwEventMask = dwCommEvents;

    std::lock_guard lock(m_csPort);
    m_hComm.Close();

    serial::OpenResult result = serial::ResolveComPort(portnr);
    if (eventError)
        result.error = eventError;
    std::unique_ptr<serial::Device> device;
    if (!result.error)
        result.error = serial::OpenDevice(result.device, device);
    m_hComm.Take(std::move(device));
    if (result.error)
        return result;
    m_hWaitHandles[1] = m_hComm.Get();

    serial::DeviceError error;
    if (const char* operation = ConfigureDevice({baud, parity, databits, stopbits}, error))
        ReportPortError(operation, error);

    m_hComm->Purge();
    TRACE("Initialisation for communicationport %u completed.\nUse Startmonitor to communicate.\n",
          portnr);
    return result;
}

// The steps stand for the calls whose names the error box shows; the name of the one that fails
// is returned. Time-outs and the event mask are kept by this object and taken into effect by
// the monitor thread's own waits, so no device call stands for "SetCommTimeouts()" or
// "SetCommMask()".
const char* CSerialPort::ConfigureDevice(const serial::LineSettings& settings,
                                         serial::DeviceError& error) {
    m_timeouts = {kWriteTimeoutMs, kWriteTimeoutMs};
    serial::LineStep failed{};
    if (!(error = serial::ConfigureLine(*m_hComm, settings, m_commState, failed)))
        return nullptr;
    switch (failed) {
        case serial::LineStep::kReadState:
            return "GetCommState()";
        case serial::LineStep::kBuildState:
            return "BuildCommDCB()";
        case serial::LineStep::kWriteState:
            break;
    }
    return "SetCommState()";
}

bool CSerialPort::StartMonitor() {
    // Without the events the thread could never be told to stop.
    if (!m_hStopEvent.Exists())
        return false;
    if (m_pMonitorThread) {
        if (m_bMonitorAlive)
            return true;
        m_pMonitorThread->join();
        m_pMonitorThread.reset();
    }
    // Set before the thread runs, so that a stop requested right after this call waits for it.
    m_bMonitorAlive = true;
    m_bDeviceLost = false;
    try {
        m_pMonitorThread = std::make_unique<std::thread>(&CSerialPort::MonitorThread, this);
    } catch (const std::system_error&) {
        m_bMonitorAlive = false;
        return false;
    }
    TRACE("Thread started\n");
    return true;
}

bool CSerialPort::ResumeMonitor() {
    TRACE("Thread resumed\n");
    {
        std::lock_guard lock(m_csSuspend);
        m_bSuspended = false;
    }
    m_cvResume.notify_all();
    return true;
}

bool CSerialPort::SuspendMonitor() {
    TRACE("Thread suspended\n");
    std::lock_guard lock(m_csSuspend);
    m_bSuspended = true;
    return true;
}

// Texts queue up while the monitor cannot take them: while it hands input to the owner, whose
// thread is the one calling here, or while it writes to a device that takes nothing. Every
// one is written, in order. The queue is bounded by the buffer the caller sized: a text that
// does not fit is refused and reported. It can only fill at a line that has stopped taking
// bytes, where a text queued behind dozens of others would go out long after anyone waits for
// its answer.
void CSerialPort::SendText(const char* text) {
    ASSERT(m_hComm != 0);
    if (m_hComm == 0 || text == nullptr)
        return;
    std::lock_guard lock(m_csSendBuffer);
    const std::size_t length = strnlen(text, m_nSendBufferSize);
    ASSERT(length < m_nSendBufferSize);
    const std::size_t copied = std::min<std::size_t>(length, std::max(m_nSendBufferSize, 1u) - 1);
    const std::size_t queued = m_nSendBufferUsed;
    ASSERT(queued + copied < m_nSendBufferSize);
    if (queued + copied >= m_nSendBufferSize) {
        TRACE("SendText: %zu bytes wait to be written; \"%.*s\" does not fit and is dropped\n",
              queued, static_cast<int>(copied), text);
        return;
    }
    std::memcpy(m_pSendBuffer.get() + queued, text, copied);
    m_pSendBuffer[queued + copied] = '\0';
    m_nSendBufferUsed = static_cast<unsigned>(queued + copied + 1);
    m_hSendEvent.Set();
}

void CSerialPort::SignalStop() {
    m_hStopEvent.Set();
    // Taken so that a monitor between its look at the stop event and its wait sees this notify.
    { std::lock_guard lock(m_csSuspend); }
    m_cvResume.notify_all();
}

void CSerialPort::ClosePort() {
    if (StopMonitor())
        TRACE("Thread ended\n");
    std::lock_guard lock(m_csPort);
    m_hComm.Close();
    m_hWaitHandles[1] = -1;
}

void CSerialPort::ReportPortError(const char* operation, const serial::DeviceError& error) {
    if (m_pOwnerWnd != nullptr)
        m_pOwnerWnd->PortError(m_nPort, operation, error);
    else
        std::fprintf(stderr, "%s", serial::PortErrorText(operation, error, m_nPort).c_str());
}

std::string serial::PortErrorText(const char* operation, const DeviceError& error, unsigned port) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "WARNING:  %s Failed with the following error: \n%s\nPort: %d\n", operation,
                  DescribeError(error).c_str(), static_cast<int>(port));
    return text;
}

// Ends the monitor thread, if there is one; true when there was. The monitor may be blocked
// handing bytes or an error to the owner, who may need this very thread to handle them, so the
// owner decides how to wait.
bool CSerialPort::StopMonitor() {
    if (!m_pMonitorThread)
        return false;
    SignalStop();
    if (m_pOwnerWnd != nullptr)
        m_pOwnerWnd->AwaitMonitorEnd([this] { return !m_bMonitorAlive; });
    m_pMonitorThread->join();
    m_pMonitorThread.reset();
    return true;
}

void CSerialPort::MonitorThread() {
    serial::NameThisThread("korvex-serial");
    m_bMonitorAlive = true;
    {
        std::lock_guard lock(m_csPort);
        if (m_hComm.IsOpen())
            m_hComm->Purge();
    }
    serial::WaitHandles handles = m_hWaitHandles;
    const bool watchInput = (m_dwEventMask & EV_RXCHAR) != 0;
    for (;;) {
        WaitWhileSuspended();
        if (m_bDeviceLost)
            handles[1] = -1;
        serial::Readiness ready;
        if (const serial::DeviceError error = serial::WaitForAny(handles, watchInput, ready)) {
            // A wait that fails cannot see the stop event either: end rather than spin.
            ReportPortError("WaitCommEvent()", error);
            break;
        }
        if (ready.stop)
            break;
        if (ready.input)
            ReceiveAvailable();
        else if (ready.failure)
            LoseDevice("WaitCommEvent()", ready.failure);
        // A stop that came while the owner handled the bytes wins over a pending write.
        if (ready.send && !m_hStopEvent.IsSet())
            SendPending();
    }
    m_bMonitorAlive = false;
    if (m_pOwnerWnd != nullptr)
        m_pOwnerWnd->MonitorEnded();
}

void CSerialPort::WaitWhileSuspended() {
    std::unique_lock lock(m_csSuspend);
    m_cvResume.wait(lock, [this] { return !m_bSuspended || m_hStopEvent.IsSet(); });
}

void CSerialPort::ReceiveAvailable() {
    std::uint8_t chunk[kReceiveChunk];
    std::size_t count = 0;
    serial::DeviceError error;
    {
        std::lock_guard lock(m_csPort);
        error = m_hComm->Read(chunk, sizeof chunk, count);
    }
    // Any failing read would fail again on the next round: the device is left alone from now on.
    if (error)
        LoseDevice("ReadFile()", error);
    else
        Deliver(chunk, count);
}

// The whole chunk in one call: the owner handles one notification per byte, in order, and this
// thread goes on only when the last one has been handled.
void CSerialPort::Deliver(const std::uint8_t* bytes, std::size_t count) {
    if (m_pOwnerWnd != nullptr)
        m_pOwnerWnd->PortInput(m_nPort, m_dwEventMask, bytes, count);
}

void CSerialPort::SendPending() {
    std::string texts;
    {
        // The reset and the copy happen together under SendText's lock: a text handed over after
        // the copy sets the event again and is written next round, never torn and never twice.
        std::lock_guard lock(m_csSendBuffer);
        m_hSendEvent.Reset();
        texts.assign(m_pSendBuffer.get(), m_nSendBufferUsed);
        m_nSendBufferUsed = 0;
    }
    bool first = true;
    for (std::size_t at = 0; at < texts.size();) {
        const std::string_view text(texts.data() + at);
        at += text.size() + 1;
        if (m_bDeviceLost || !m_hComm.IsOpen()) {
            TRACE("Port %u has no device: %zu bytes not sent\n", m_nPort, text.size());
            continue;
        }
        // A stop that came during an earlier text ends the round: the port is closing.
        if (m_hStopEvent.IsSet())
            return;
        WriteText(text, first);
        first = false;
    }
}

// Purged once a round, before its first text, not between texts: a purge drops output not yet
// on the wire too, which would cut the text before short.
void CSerialPort::WriteText(std::string_view text, bool purgeFirst) {
    const long long timeoutMs =
        static_cast<long long>(m_timeouts.WriteTotalTimeoutMultiplier) * text.size() +
        m_timeouts.WriteTotalTimeoutConstant;
    std::size_t sent = 0;
    serial::DeviceError error;
    {
        std::lock_guard lock(m_csPort);
        if (purgeFirst)
            m_hComm->Purge();
        // A stop cuts a write short: the port is closing, and the write might otherwise hold the
        // stop up for a second per byte.
        error = m_hComm->Write(text.data(), text.size(), timeoutMs, m_hStopEvent.Handle(), sent);
    }
    if (serial::IsDeviceGone(error))
        LoseDevice("WriteFile()", error);
    else if (error)
        ReportPortError("WriteFile()", error);
    if (sent != text.size())
        TRACE("WARNING: WriteFile() error.. Bytes Sent: %d; Message Length: %d\n",
              static_cast<int>(sent), static_cast<int>(text.size()));
}

// A device that has gone fails every call from now on: it is reported once and then no longer
// waited on, read or written until the port is closed, so there is neither a busy loop nor a
// stream of boxes. Stop and send requests are still served.
void CSerialPort::LoseDevice(const char* operation, const serial::DeviceError& error) {
    m_bDeviceLost = true;
    ReportPortError(operation, error);
}
