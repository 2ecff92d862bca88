#pragma once
#include <stdexcept>

namespace parchway {

// An argument from the page or a record from the service that breaks the bridge contract. It is
// deliberately not turned into a failure record: the whole call fails and the host rejects it.
class BridgeContractError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace parchway
