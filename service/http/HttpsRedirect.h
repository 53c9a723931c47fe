// A plain HTTP request on a port that speaks HTTPS: answered 308 to the same path on https://
// with the Host it gave, and closed. Nothing of it reaches the API: a token sent in clear is
// neither read nor checked.
#pragma once

#include <memory>

#include "service/base/LoopClock.h"
#include "service/http/Security.h"
#include "service/tcp/TcpFace.h"

namespace service {

std::unique_ptr<TcpClient::Codec> NewHttpsRedirect(TcpClient& client, Security& security,
                                                   LoopClock& clock);

}  // namespace service
