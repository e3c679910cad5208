// A window-manager stand-in for end-to-end tests under Xvfb (which runs no window manager):
//   tavlin-x11-window state <pid> <role>   prints viewable, unmapped or absent
//   tavlin-x11-window close <pid> <role>   asks the window to close, as a close button does
//   tavlin-x11-window title <pid> <role>   prints the window's title and its class, tab-separated
//   tavlin-x11-window first-paint <pid> <role> <timeout-ms>
//       waits for the window to be shown, then for the pixel at its centre to change from what
//       the shown window first held; prints that moment in milliseconds since the epoch
//   tavlin-x11-window key <pid> <role> <keys>
//       gives the window the keyboard focus and types the keys ("ctrl+shift+s") through the
//       XTEST extension, as a keyboard would
//   tavlin-x11-window grab <keys>
//       grabs the key combination ("ctrl+alt+j") for itself, as another program's global
//       shortcut does, prints "grabbed" and holds it until its standard input closes
// Windows are found by the owning process id and the window role (the window label).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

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

double now_ms() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0;
}

std::optional<unsigned long> centre_pixel(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return std::nullopt;
  XImage* image = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// "ctrl+shift+s": modifiers pressed in order, the key pressed and released, then the
// modifiers released in reverse.
int type_keys(Display* d, Window w, const std::string& keys) {
  int major = 0, minor = 0, event = 0, error = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "the display has no XTEST extension\n");
    return 2;
  }
  std::vector<KeyCode> codes;
  std::size_t start = 0;
  while (start <= keys.size()) {
    std::size_t end = keys.find('+', start);
    if (end == std::string::npos) end = keys.size();
    std::string name = keys.substr(start, end - start);
    if (name == "ctrl") name = "Control_L";
    else if (name == "shift") name = "Shift_L";
    else if (name == "alt") name = "Alt_L";
    else if (name == "super") name = "Super_L";
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) {
      std::fprintf(stderr, "unknown key %s\n", name.c_str());
      return 2;
    }
    codes.push_back(code);
    start = end + 1;
  }
  XRaiseWindow(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  usleep(50000);  // the toolkit sees the focus change before the keys
  for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  return 0;
}

bool grab_failed = false;
int note_grab_error(Display*, XErrorEvent*) {
  grab_failed = true;
  return 0;
}

int grab_keys(Display* d, const std::string& keys) {
  unsigned int mask = 0;
  std::size_t start = 0;
  std::string name;
  for (std::size_t end; (end = keys.find('+', start)) != std::string::npos; start = end + 1) {
    std::string modifier = keys.substr(start, end - start);
    if (modifier == "ctrl") mask |= ControlMask;
    else if (modifier == "shift") mask |= ShiftMask;
    else if (modifier == "alt") mask |= Mod1Mask;
    else if (modifier == "super") mask |= Mod4Mask;
    else {
      std::fprintf(stderr, "unknown modifier %s\n", modifier.c_str());
      return 2;
    }
  }
  name = keys.substr(start);
  KeySym sym = XStringToKeysym(name.c_str());
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
  if (!code) {
    std::fprintf(stderr, "unknown key %s\n", name.c_str());
    return 2;
  }
  XSetErrorHandler(note_grab_error);
  XGrabKey(d, code, mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (grab_failed) {
    std::fprintf(stderr, "the key combination is taken\n");
    return 1;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

int first_paint(Display* d, unsigned long pid, const std::string& role, double timeout_ms, Atom pid_atom,
                Atom role_atom) {
  XSetErrorHandler(ignore_errors);  // the window may come and go while it is looked for
  double deadline = now_ms() + timeout_ms;
  std::optional<unsigned long> blank;
  while (now_ms() < deadline) {
    if (auto w = find(d, DefaultRootWindow(d), pid, role, pid_atom, role_atom)) {
      if (auto pixel = centre_pixel(d, *w)) {
        if (!blank) {
          blank = pixel;
        } else if (*pixel != *blank) {
          std::printf("%.0f\n", now_ms());
          return 0;
        }
      }
    }
    usleep(2000);
  }
  std::fprintf(stderr, "no paint within %.0f ms\n", timeout_ms);
  return 1;
}

}  // namespace

// The title a window manager shows: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string window_title(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) out = name;
    if (name) XFree(name);
  }
  return out;
}

std::string window_class(Display* d, Window w) {
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

int main(int argc, char** argv) {
  bool paint = argc == 5 && std::strcmp(argv[1], "first-paint") == 0;
  bool key = argc == 5 && std::strcmp(argv[1], "key") == 0;
  bool grab = argc == 3 && std::strcmp(argv[1], "grab") == 0;
  if (!paint && !key && !grab &&
      (argc != 4 || (std::strcmp(argv[1], "state") != 0 && std::strcmp(argv[1], "close") != 0 &&
                     std::strcmp(argv[1], "title") != 0))) {
    std::fprintf(stderr,
                 "usage: %s state|close|title <pid> <role> | first-paint <pid> <role> <timeout-ms> | key <pid> <role> "
                 "<keys> | grab <keys>\n",
                 argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  if (grab) {
    int status = grab_keys(d, argv[2]);
    XCloseDisplay(d);
    return status;
  }
  unsigned long pid = std::strtoul(argv[2], nullptr, 10);
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom role_atom = XInternAtom(d, "WM_WINDOW_ROLE", False);
  if (paint) {
    int status = first_paint(d, pid, argv[3], std::strtod(argv[4], nullptr), pid_atom, role_atom);
    XCloseDisplay(d);
    return status;
  }
  auto window = find(d, DefaultRootWindow(d), pid, argv[3], pid_atom, role_atom);
  int status = 0;
  if (key) {
    if (!window) {
      std::fprintf(stderr, "no window with role %s for process %lu\n", argv[3], pid);
      status = 1;
    } else {
      status = type_keys(d, *window, argv[4]);
    }
    XCloseDisplay(d);
    return status;
  }
  if (std::strcmp(argv[1], "title") == 0) {
    if (!window) {
      std::fprintf(stderr, "no window with role %s for process %lu\n", argv[3], pid);
      status = 1;
    } else {
      std::printf("%s\t%s\n", window_title(d, *window).c_str(), window_class(d, *window).c_str());
    }
  } else if (std::strcmp(argv[1], "state") == 0) {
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
