#pragma once

#include <functional>

// Hands `work` to the default main context as a one-shot source at
// `priority`, from any thread. Unlike MainContext::invoke it never runs the
// work in the calling thread: invoke does so whenever no thread owns the
// context, which is the case once the application's main loop has ended and
// the objects the work refers to are gone.
void post_to_main_loop(std::function<void()> work, int priority);
