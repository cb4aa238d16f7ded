// Linked into every executable of the sanitizer build. What shared libraries
// allocate while the loader runs their constructors lives as long as the
// process (GLib's first table of quarks is even dropped on purpose when the
// table grows), and a system library's stack cannot be told apart from any
// other allocation through GLib without unwinding every allocation the slow
// way. So LeakSanitizer records none of it: it is off from before the first
// library constructor (the executable's pre-initialisers run before them) to
// the executable's first constructor (which runs after all of them).
#include <sanitizer/lsan_interface.h>

namespace {

void before_library_constructors() { __lsan_disable(); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const disable_leak_recording)() = before_library_constructors;

[[gnu::constructor(101)]] void after_library_constructors() { __lsan_enable(); }

}  // namespace
