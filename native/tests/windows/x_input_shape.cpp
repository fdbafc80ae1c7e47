// Reading a window's X input shape for the tests, kept apart from GoogleTest
// because the X11 headers define macros that clash with it.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/shape.h>

namespace kiru::windows {

bool x_input_shape_empty(void* gtk_window) {
  GdkWindow* gdk = gtk_widget_get_window(static_cast<GtkWidget*>(gtk_window));
  if (!gdk) return false;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  return count == 0;
}

}  // namespace kiru::windows
