// A pointer for tests on wlroots compositors (sway): moves and clicks as a
// hand does, through the virtual pointer protocol.
//
//   wayland-pointer WIDTH HEIGHT STEP...
//
// WIDTH and HEIGHT are the output's size; each STEP is "move:X,Y" (to an
// absolute position), "click:BUTTON" (1 left, 2 middle, 3 right), or
// "wait:MS". Ends with 0 once the compositor has taken every step.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

zwlr_virtual_pointer_manager_v1* manager = nullptr;
wl_seat* seat = nullptr;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat)
        seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

uint32_t now_ms()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t button_code(int button)
{
    switch (button) {
    case 1: return BTN_LEFT;
    case 2: return BTN_MIDDLE;
    case 3: return BTN_RIGHT;
    default: return 0;
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT move:X,Y|click:BUTTON|wait:MS...\n", argv[0]);
        return 2;
    }
    const unsigned width = static_cast<unsigned>(std::stoul(argv[1]));
    const unsigned height = static_cast<unsigned>(std::stoul(argv[2]));
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wayland-pointer: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, nullptr);
    wl_display_roundtrip(display);
    if (!manager) {
        std::fprintf(stderr, "wayland-pointer: the compositor has no virtual pointer\n");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
    for (int i = 3; i < argc; ++i) {
        const std::string step = argv[i];
        unsigned x = 0, y = 0;
        int value = 0;
        if (std::sscanf(step.c_str(), "move:%u,%u", &x, &y) == 2) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (std::sscanf(step.c_str(), "click:%d", &value) == 1 && button_code(value)) {
            zwlr_virtual_pointer_v1_button(pointer, now_ms(), button_code(value), WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            wl_display_roundtrip(display);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            zwlr_virtual_pointer_v1_button(pointer, now_ms(), button_code(value), WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (std::sscanf(step.c_str(), "wait:%d", &value) == 1) {
            wl_display_roundtrip(display);
            std::this_thread::sleep_for(std::chrono::milliseconds(value));
        } else {
            std::fprintf(stderr, "wayland-pointer: unknown step %s\n", step.c_str());
            return 2;
        }
        wl_display_roundtrip(display);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    if (seat)
        wl_seat_destroy(seat);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
