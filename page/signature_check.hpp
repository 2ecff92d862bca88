#pragma once
// Checks the publisher's signature in a page (see signature.hpp) with OpenSSL.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "page/signature.hpp"

namespace parchway {

class PageSignatureCheck {
public:
    // Takes the publisher's Ed25519 public key in PEM form; throws std::invalid_argument when
    // the text is not one.
    explicit PageSignatureCheck(std::string_view public_key_pem);

    // Why the page may not be opened, or nothing when the publisher signed exactly this text.
    std::optional<std::string> problem(std::string_view text) const;

    // The check as the page supply takes it.
    PageCheck as_page_check() const;

private:
    std::shared_ptr<void> key_;  // the EVP_PKEY, shared read-only by copies of the check
};

}  // namespace parchway
