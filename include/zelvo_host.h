/* For Qt hosts: turns a QWidget* into the window handle ZELVO_REGISTER and ZELVO_TRANSMIT take as
   owner, and back. Include after <QWidget>; the functions live in the platform library. */
#ifndef ZELVO_HOST_H
#define ZELVO_HOST_H

#include "zelvo_types.h"

#ifdef __cplusplus
class QWidget;

/* The handle of a host's widget (made on first use, valid while the widget lives); null for null. */
HWND zelvo_window_from_widget(QWidget *widget);
/* The widget of a handle, or null when the handle is not (or no longer) a window. */
QWidget *zelvo_widget_from_window(HWND window);
#endif

#endif
