/*
 * Makes the signature check from the built-in key, or an empty one without a key.
 */
#include "page/build_page_check.hpp"

#include "page/page_key.hpp"
#include "page/signature_check.hpp"

namespace parchway {

PageCheck build_page_check() {
    if (*PAGE_PUBLIC_KEY_PEM == '\0') return {};
    return PageSignatureCheck(PAGE_PUBLIC_KEY_PEM).as_page_check();
}

}  // namespace parchway
