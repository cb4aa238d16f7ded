#include "ui/application.h"

// Placeholder until PKCE and the token exchange land.
std::string Application::generate_pkce_verifier() { return {}; }

std::string Application::compute_pkce_challenge(const std::string&) { return {}; }

std::string Application::extract_url_param(const std::string&, const std::string&) { return {}; }

void Application::do_token_exchange(const std::string&, int) {}
