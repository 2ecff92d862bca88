#pragma once
// The publisher's public key that this build carries, set by the build setting
// PARCHWAY_PAGE_SIGNING_KEY (see README, "Safety").
namespace parchway {

// Ed25519 public key in PEM form, or empty text for a build made without a key: such a build
// opens pages without checking who signed them.
extern const char* const PAGE_PUBLIC_KEY_PEM;

}  // namespace parchway
