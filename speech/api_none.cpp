#include "api.hpp"

namespace parchway {

// A build without a speech client (the Windows build, until its WinHTTP client exists): the bridge
// object answers every speech call with the failure record that says so.
Api::Api() : Api(std::shared_ptr<SpeechService>{}) {}

Api::Api(const ClientIdentity&) : Api() {}

}  // namespace parchway
