#include "api.hpp"

namespace parchway {

Api::Api() : Api(nullptr) {}

}  // namespace parchway
