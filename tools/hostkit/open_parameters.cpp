/*
 * Wipes passwords from memory, on request or when a CConnection is destroyed.
 */
#include "hostkit/open_parameters.h"

#include <string.h>

namespace tessarine::hostkit {

void WipeSecret(std::string& secret) {
    // Unlike a plain memset, explicit_bzero is not optimised away.
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

CConnection::~CConnection() {
    WipeSecret(password);
}

}  // namespace tessarine::hostkit
