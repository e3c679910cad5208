// The start-up benchmark's reference: one GTK window holding one web view of the same engine
// that shows a small static page, with nothing of the program around it. Its first paint, its
// CPU time and its memory at rest are what any program built on this engine pays at least.
//   tavlin-bare-window     runs until the window is closed or the process is told to end
// The window has the main window's size and role, so the benchmark finds and watches it as it
// watches the program's own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 720;
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare window</title></head>"
    "<body style=\"margin:0;height:100vh;display:grid;place-items:center;background:#1c1c1e;color:#e6e6e6;"
    "font:15px sans-serif\"><p>A static page.</p></body></html>";

// The program draws its pages without accelerated compositing when the screen cannot composite
// (as under Xvfb); the reference does the same, so both pay for the same kind of drawing.
bool screen_composites(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  return screen && gdk_screen_is_composited(screen);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare window");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  if (!screen_composites(window))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
