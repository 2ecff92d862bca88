#include "api.hpp"
#include "online_client.hpp"

namespace parchway {

Api::Api() : Api(make_online_speech_service(online_endpoints())) {}

}  // namespace parchway
