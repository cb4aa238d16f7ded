#pragma once

#include <string>

// PKCE (RFC 7636, method S256) for the program's own authorization-code
// exchange. Both strings are 43 characters of the base64url alphabet.
namespace pkce {

// A new code verifier made from 32 random bytes.
std::string generate_verifier();

// The S256 code challenge of `verifier`: base64url of its SHA-256 digest.
std::string compute_challenge(const std::string& verifier);

// Standard Base64 turned into base64url without padding.
std::string base64url_encode(const unsigned char* data, std::size_t length);

}  // namespace pkce
