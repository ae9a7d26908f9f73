// Holds alt+space on the X server, as another program's global shortcut does:
// prints "grabbed" once the grab is in place, then keeps it until killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <unistd.h>

namespace {
bool g_failed = false;
int on_error(Display*, XErrorEvent*) {
  g_failed = true;
  return 0;
}
}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  XGrabKey(display, space, Mod1Mask, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (g_failed) {
    std::fprintf(stderr, "alt+space is already grabbed\n");
    return 1;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  for (;;) pause();
}
