// Why a tokens file, a certificate, a key or an option of who may do what cannot be taken: a
// text for the log or the terminal that names the file (and line) and never holds a secret.
#pragma once

#include <stdexcept>

namespace service::access {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace service::access
