#pragma once

// How the sign-in program (nimbrel-signin) ends, as its exit status. The
// program and the SignInBrowser that starts it both read these, so that the
// two sides never disagree on what a number means.
//
// The conversation: the program gets the authorize address as its only
// argument and shows it. The redirect it captures goes back as one line on its
// standard output; nothing else is ever written there. It ends by itself once
// its standard input (a pipe from its owner) reaches end of file: the owner
// closed it, or is gone. An owner that wants the code exchanged by the program
// writes a request on that pipe, and the answer changes accordingly:
// core/sign_in_conversation.h. SIGUSR1 (bring_forward_signal) asks it to put
// its window in front.
#include <csignal>

namespace sign_in_exit {

inline constexpr int bring_forward_signal = SIGUSR1;

// The redirect (or, with an exchange, the exchange's answer) was written on
// standard output.
inline constexpr int captured = 0;
// The window was closed (by the user, or by the owner through standard input)
// before a redirect came.
inline constexpr int closed = 1;
// Wrong arguments, no display, or the answer could not be written.
inline constexpr int failed = 2;

}  // namespace sign_in_exit
