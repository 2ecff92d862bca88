#include "api.hpp"
#include "online_client.hpp"

namespace parchway {

Api::Api() : Api(make_online_speech_service(online_endpoints())) {}

Api::Api(const ClientIdentity& identity)
    : Api(make_online_speech_service(online_endpoints(), Bounds{},
                                     ClientOptions{identity, {}, {}})) {}

}  // namespace parchway
