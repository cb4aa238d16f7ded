#include "core/pkce.h"

#include <gtest/gtest.h>

#include <set>

namespace {

bool is_base64url(const std::string& text)
{
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(Pkce, ChallengeMatchesTheRfc7636Example)
{
    EXPECT_EQ(pkce::compute_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersAreFortyThreeBase64urlCharactersAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string verifier = pkce::generate_verifier();
        ASSERT_EQ(verifier.size(), 43u) << verifier;
        ASSERT_TRUE(is_base64url(verifier)) << verifier;
        std::string challenge = pkce::compute_challenge(verifier);
        ASSERT_EQ(challenge.size(), 43u) << challenge;
        ASSERT_TRUE(is_base64url(challenge)) << challenge;
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Pkce, VerifiersUseTheWholeAlphabet)
{
    // Over many verifiers every character of the alphabet turns up, "-" and
    // "_" included: the "+" and "/" of plain Base64 are really replaced, and
    // the random bytes are not confined to a part of their range.
    std::set<char> characters;
    for (int i = 0; i < 2000; ++i)
        for (char c : pkce::generate_verifier())
            characters.insert(c);
    EXPECT_EQ(characters.size(), 64u);
}

TEST(Pkce, Base64urlDropsPaddingAndReplacesUnsafeCharacters)
{
    const unsigned char bytes[] = {0xfb, 0xff, 0xbf};  // "+/+/" in plain Base64
    EXPECT_EQ(pkce::base64url_encode(bytes, 3), "-_-_");
    const unsigned char one[] = {0xff};  // "/w==" in plain Base64
    EXPECT_EQ(pkce::base64url_encode(one, 1), "_w");
}

}  // namespace
