// The window glass effect: the frame of a window extended over its whole client area, where the
// desktop window manager composes windows.
//
// The manager's library "dwmapi" is loaded by name on first use and stays loaded. Where it is
// missing (every platform but Windows) or composition is off, every operation reports false and
// the window keeps its normal, opaque look. Window thread only.
#pragma once

class QWidget;

// True only if the library is present and reports composition as enabled.
bool isCompositionEnabled();

// Extends the window frame of `widget` into its client area by the given margins (-1 on all four
// sides: the whole area). On success the widget is registered with the WindowNotifier so that it
// follows composition being switched on and off. The widget's translucent-background attribute
// is set to the result. False, with nothing else done, where the library is missing.
bool extendFrameIntoClientArea(QWidget *widget, int left, int top, int right, int bottom);
