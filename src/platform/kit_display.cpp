// The display back end: X11 windows painted through Cairo.  Each kit
// window with a display is one top-level X window captioned as asked; its
// display list is painted again on every expose, and keys, mouse buttons,
// exposes, size changes and close requests come back as kit messages.
// Built without X11, no display can be opened.
#include "platform/kit_state.h"

#if OSTREL_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#endif

namespace ostrel::platform::kitimpl {

#if OSTREL_HAVE_X11
namespace {

// Ties kit windows to X windows. A kit window's native pointer holds one of these records, and
// info_of finds the record again from the X window named in an event. Drawing marks a window
// dirty; display_next_message paints the dirty windows before it blocks, then turns X events into
// kit messages. The connection and Cairo's device are shared by the whole file, so display_open
// must succeed before a window can be opened.
struct XWindowInfo {
  ::Window xid = 0;
  int handle = 0;
  int width = 800, height = 600;
};

Display* g_display = nullptr;
Atom g_delete_atom = 0;
cairo_device_t* g_device = nullptr;  // Cairo's state for the display

XWindowInfo* info_of(::Window xid) {
  for (auto& [handle, w] : state().windows) {
    auto* info = static_cast<XWindowInfo*>(w.native);
    if (info != nullptr && info->xid == xid) return info;
  }
  return nullptr;
}

void paint(const Window& w) {
  auto* info = static_cast<XWindowInfo*>(w.native);
  if (g_display == nullptr || info == nullptr) return;
  const int screen = DefaultScreen(g_display);
  cairo_surface_t* surface =
      cairo_xlib_surface_create(g_display, info->xid, DefaultVisual(g_display, screen), info->width, info->height);
  // Surfaces on one connection share this device. The extra reference keeps it alive after the
  // surface goes, so that display_close can finish it.
  if (g_device == nullptr) g_device = cairo_device_reference(cairo_surface_get_device(surface));
  cairo_t* cr = cairo_create(surface);
  render(cr, w.list, info->width, info->height, false);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  XFlush(g_display);
}

// ASCII code of a key, with Esc, Enter and Tab as their control codes; 0
// for keys without one (shift and the like).
int key_code(XKeyEvent& e) {
  char buf[8] = {};
  KeySym sym = 0;
  const int n = XLookupString(&e, buf, sizeof buf, &sym, nullptr);
  if (sym == XK_Escape) return 27;
  if (sym == XK_Return || sym == XK_KP_Enter) return 13;
  // The cast keeps characters above 127 positive: 0xE9 gives 233, where a signed char would give
  // -23 and be dropped as a key without a code.
  if (n > 0) return static_cast<unsigned char>(buf[0]);
  // Negative, so that display_next_message skips the key and goes on waiting.
  return -1;
}

}  // namespace

bool display_open() {
  if (g_display == nullptr) g_display = XOpenDisplay(nullptr);
  if (g_display != nullptr) g_delete_atom = XInternAtom(g_display, "WM_DELETE_WINDOW", False);
  return g_display != nullptr;
}

void display_close() {
  if (g_device != nullptr) {
    // Finishing lets go of Cairo's X resources, which needs the connection, so it comes before
    // XCloseDisplay.
    cairo_device_finish(g_device);
    cairo_device_destroy(g_device);
    g_device = nullptr;
  }
  if (g_display != nullptr) XCloseDisplay(g_display);
  g_display = nullptr;
}

void* display_window_open(int handle, const std::string& caption, int /*flags*/) {
  if (g_display == nullptr) return nullptr;
  const int screen = DefaultScreen(g_display);
  auto* info = new XWindowInfo;
  info->handle = handle;
  info->xid = XCreateSimpleWindow(g_display, RootWindow(g_display, screen), 0, 0, info->width, info->height, 1,
                                  BlackPixel(g_display, screen), WhitePixel(g_display, screen));
  XStoreName(g_display, info->xid, caption.c_str());
  // Selected before the window is mapped, or its first Expose could be lost. StructureNotifyMask
  // brings the ConfigureNotify events.
  XSelectInput(g_display, info->xid, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
  // Asks the window manager to send a ClientMessage on a close request instead of cutting the
  // connection.
  XSetWMProtocols(g_display, info->xid, &g_delete_atom, 1);
  XMapWindow(g_display, info->xid);
  XFlush(g_display);
  return info;
}

void display_window_close(void* native) {
  auto* info = static_cast<XWindowInfo*>(native);
  // With the display already closed the X calls are skipped, but the record is still freed.
  if (g_display != nullptr && info != nullptr) {
    XDestroyWindow(g_display, info->xid);
    XFlush(g_display);
  }
  delete info;
}

void display_redraw(const Window& w) { paint(w); }

bool display_next_message(KitMessage& message) {
  if (g_display == nullptr) return false;
  // XNextEvent may block for long, so what was drawn since the last wait is painted first.
  for (auto& [handle, w] : state().windows)
    if (w.dirty && w.native != nullptr) {
      paint(w);
      w.dirty = false;
    }
  for (;;) {
    XEvent e;
    XNextEvent(g_display, &e);
    XWindowInfo* info = info_of(e.xany.window);
    // Events can still be queued for a window that has since been closed; they are dropped.
    if (info == nullptr) continue;
    message = KitMessage{kMessageNone, 0, info->handle};
    switch (e.type) {
      case Expose:
        // A nonzero count means more exposes of this window follow; one repaint at the last covers
        // them.
        if (e.xexpose.count != 0) continue;
        paint(state().windows[info->handle]);
        message.kind = kMessageExpose;
        return true;
      case ConfigureNotify:
        // Moving a window also sends ConfigureNotify, so only a changed size becomes a message.
        if (e.xconfigure.width == info->width && e.xconfigure.height == info->height) continue;
        info->width = e.xconfigure.width;
        info->height = e.xconfigure.height;
        message.kind = kMessageResize;
        return true;
      case KeyPress:
        message.value = key_code(e.xkey);
        if (message.value < 0) continue;
        message.kind = kMessageKey;
        return true;
      case ButtonPress:
        message.kind = kMessageMouse;
        message.value = static_cast<int>(e.xbutton.button);
        return true;
      case ClientMessage:
        if (static_cast<Atom>(e.xclient.data.l[0]) != g_delete_atom) continue;
        message.kind = kMessageClose;
        return true;
      default: continue;
    }
  }
}

#else

bool display_open() { return false; }
void display_close() {}
void* display_window_open(int, const std::string&, int) { return nullptr; }
void display_window_close(void*) {}
void display_redraw(const Window&) {}
bool display_next_message(KitMessage&) { return false; }

#endif

}  // namespace ostrel::platform::kitimpl
