// korvexd: one service owns the line to a switch and serves every client at once.
#include <mosquitto.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include "service/base/Log.h"
#include "service/mqtt/MqttForget.h"
#include "service/Notify.h"
#include "service/Options.h"
#include "service/Service.h"
#include "service/access/Certificates.h"
#include "service/access/Error.h"
#include "service/access/HostNames.h"
#include "service/access/NewToken.h"
#include "session/SwitchState.h"

namespace {

using namespace service;

// --forget gives up on a broker that does not let it finish in this time.
constexpr std::chrono::seconds kForgetLimit{20};

// A thousand clients and the files of the service need more descriptors than the usual 1024.
void RaiseDescriptorLimit() {
    // Only the soft limit is raised, which an ordinary process may do for itself. A failure of
    // either call is ignored, and the service goes on with the limit it has.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A soft limit above the hard one would be refused, so the hard one caps it: a hard limit
        // of 2048 gives 2048, one of 524288 gives 4096.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Forget(const ServiceOptions& options) {
    boost::asio::io_context io(1);
    MqttForget forget(io, BrokerSettings(options), Topics(options), options.force);
    return forget.Run(kForgetLimit);
}

int MakeCert(const ServiceOptions& options) {
    try {
        // Names given in the options replace the default ones wholly; the two lists are not
        // merged.
        const std::vector<std::string> names =
            options.certNames.empty() ? access::DefaultCertificateNames(access::KernelHostName())
                                      : options.certNames;
        const access::CertificateFiles made =
            access::MakeCertificates(options.makeCertDir, names, std::chrono::system_clock::now());
        std::fputs(access::CertificateReport(made).c_str(), stdout);
    } catch (const access::Error& error) {
        std::fprintf(stderr, "korvexd: --make-cert: %s\n", error.what());
        return 1;
    }
    return 0;
}

// The locals stand in order of dependence. They are destroyed in reverse, so the signal sets, the
// notifier and the service are gone before the clock and the io_context they were built on.
int Run(const ServiceOptions& options) {
    boost::asio::io_context io(1);
    AsioClock clock(io);
    // Optional, so that the constructor can run inside the try block while the service lives on
    // after it.
    std::optional<Service> service;
    try {
        service.emplace(io, clock, options);
    } catch (const StoreError& error) {
        Log(Priority::kError, error.what());
        return 1;
    } catch (const access::Error& error) {
        Log(Priority::kError, error.what());
        return 1;
    } catch (const schedule::ZoneError& error) {
        Log(Priority::kError, error.what());
        return 1;
    }
    if (!service->Start())
        return 1;
    Notifier notifier(io);
    // A hang-up reads the token files and the TLS pair again (a token taken out is refused at
    // once: a page with it asks for another); every other option is read at start only.
    boost::asio::signal_set hangups(io, SIGHUP);
    // A named std::function, because the handler has to start the next wait itself. It is captured
    // by reference and must outlive io.run(), which it does as a local of this function.
    std::function<void()> awaitHangup = [&] {
        hangups.async_wait([&](const boost::system::error_code& error, int) {
            // The cancel during the stop arrives here as an error; returning without a new wait
            // ends the chain.
            if (error)
                return;
            // The next wait starts before the work, so the early return below cannot leave later
            // hang-ups unheard.
            awaitHangup();
            service->ReloadTls();
            // Without token files only the TLS pair could be read again. The notice is for the
            // case where there is no certificate either and the signal had nothing to do.
            if (options.tokenFile.empty() && options.tokensFile.empty()) {
                if (options.tlsCert.empty())
                    Log(Priority::kNotice,
                        "SIGHUP: options are read at start; restart korvexd to change them");
                return;
            }
            service->ReloadTokens();
        });
    };
    awaitHangup();
    // Waited for once: a second SIGTERM or SIGINT is still caught by the set but has no handler,
    // so it neither starts another stop nor kills the process in the middle of one.
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error)
            return;
        Log(Priority::kNotice, "stopping");
        notifier.Stopping();
        // The loop keeps running until the service calls back, since its closing work may need it;
        // only then does io.stop() let Run return.
        service->Stop([&] {
            hangups.cancel();
            io.stop();
        });
    });
    const std::string status = service->Status();
    Log(Priority::kNotice, status + "; state in " + options.stateDir);
    notifier.Ready(status);
    io.run();
    return 0;
}

}  // namespace

// Exit status 2 means that the command line or the token request was refused, 1 that the work
// itself failed. Actions that need no broker return before the MQTT library is set up.
int main(int argc, char** argv) {
    ServiceOptions options;
    Action action = Action::kRun;
    try {
        action = ParseOptions(argc, argv, options);
    } catch (const OptionsError& error) {
        std::fprintf(stderr, "korvexd: %s\n", error.what());
        return 2;
    }
    if (action == Action::kHelp) {
        std::fputs(OptionsHelp().c_str(), stdout);
        return 0;
    }
    if (action == Action::kVersion) {
        std::printf("korvexd %s\n", KORVEX_VERSION);
        return 0;
    }
    if (action == Action::kNewToken) {
        try {
            std::fputs(
                access::NewTokenText(access::MakeNewToken(options.newToken[0], options.newToken[1],
                                                          session::kOutputs))
                    .c_str(),
                stdout);
        } catch (const access::Error& error) {
            std::fprintf(stderr, "korvexd: %s\n", error.what());
            return 2;
        }
        return 0;
    }
    if (action == Action::kMakeCert)
        return MakeCert(options);
    // Writes to a client that has gone fail with EPIPE instead of ending the service.
    std::signal(SIGPIPE, SIG_IGN);
    mosquitto_lib_init();
    RaiseDescriptorLimit();
    SetDebugLog(options.verbose);
    // Stays 1 when an exception skips the assignment below.
    int status = 1;
    try {
        status = action == Action::kForget ? Forget(options) : Run(options);
    } catch (const std::exception& error) {
        Log(Priority::kError, std::string("stopped by an error: ") + error.what());
    }
    // Forget and Run own their clients as locals, so these are destroyed, by return or by
    // exception, before the library is taken down.
    mosquitto_lib_cleanup();
    return status;
}
