/*
 * Builds both PKCE strings through one base64url encoder, fed with random bytes for the verifier
 * and with a SHA-256 digest for the challenge. The digest covers the verifier's text, not the
 * bytes behind it, so the challenge matches only that exact string.
 */
#include "core/pkce.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace pkce {

namespace {

constexpr std::size_t verifier_bytes = 32;

}  // namespace

std::string base64url_encode(const unsigned char* data, std::size_t length)
{
    std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(data, length), g_free);
    std::string text(encoded.get());
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    // 32 bytes encode to 44 characters ending in one "=", which leaves 43.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

std::string generate_verifier()
{
    std::array<unsigned char, verifier_bytes> bytes{};
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(g_random_int_range(0, 256));
    return base64url_encode(bytes.data(), bytes.size());
}

std::string compute_challenge(const std::string& verifier)
{
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                     g_checksum_free);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(verifier.data()),
                      static_cast<gssize>(verifier.size()));
    std::array<guint8, 32> digest{};
    // Passed in as the room in the buffer, and set by GLib to the bytes written.
    gsize digest_length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &digest_length);
    return base64url_encode(digest.data(), digest_length);
}

}  // namespace pkce
