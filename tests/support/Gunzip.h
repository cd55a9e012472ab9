// Unpacking of gzip-encoded reply bodies, for tests of replies the agent compresses.
#pragma once

#include <string>

namespace zarvent::testing {

// The data inside the gzip stream `data`; a test failure when it is not one whole stream.
std::string gunzip(const std::string& data);

}  // namespace zarvent::testing
