// A window-manager stand-in for end-to-end tests under Xvfb (which runs no window manager):
//   tavlin-x11-window state <pid> <role>   prints viewable, unmapped or absent
//   tavlin-x11-window close <pid> <role>   asks the window to close, as a close button does
// Windows are found by the owning process id and the window role (the window label).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::optional<unsigned long> cardinal_property(Display* d, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<unsigned long> out;
  if (data && count == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return out;
}

std::string string_property(Display* d, Window w, Atom property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
      Success)
    return {};
  std::string out;
  if (data && format == 8) out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::optional<Window> find(Display* d, Window parent, unsigned long pid, const std::string& role, Atom pid_atom,
                           Atom role_atom) {
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Window w = children[i];
    if (cardinal_property(d, w, pid_atom) == pid && string_property(d, w, role_atom) == role) found = w;
    if (!found) found = find(d, w, pid, role, pid_atom, role_atom);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "state") != 0 && std::strcmp(argv[1], "close") != 0)) {
    std::fprintf(stderr, "usage: %s state|close <pid> <role>\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  unsigned long pid = std::strtoul(argv[2], nullptr, 10);
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom role_atom = XInternAtom(d, "WM_WINDOW_ROLE", False);
  auto window = find(d, DefaultRootWindow(d), pid, argv[3], pid_atom, role_atom);
  int status = 0;
  if (std::strcmp(argv[1], "state") == 0) {
    const char* state = "absent";
    XWindowAttributes attributes;
    if (window && XGetWindowAttributes(d, *window, &attributes))
      state = attributes.map_state == IsViewable ? "viewable" : "unmapped";
    std::printf("%s\n", state);
  } else if (!window) {
    std::fprintf(stderr, "no window with role %s for process %lu\n", argv[3], pid);
    status = 1;
  } else {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, *window, False, NoEventMask, &event);
    XFlush(d);
  }
  XCloseDisplay(d);
  return status;
}
