#pragma once
// Views of other plug-ins through the plain C interface (host/orvelane_c.h): each one an
// off-screen browser whose client hands the engine's callbacks to the plug-in's table. The
// functions are the table's view entries; every one may be called on any thread.
#include "host/orvelane_c.h"

OrvelaneResult ORVELANE_CALL PluginCreateView(const OrvelaneViewParams* params, const OrvelaneViewCallbacks* callbacks,
                                              void* user, OrvelaneView* view);
OrvelaneResult ORVELANE_CALL PluginResizeView(OrvelaneView view, int32_t width, int32_t height);
OrvelaneResult ORVELANE_CALL PluginShowView(OrvelaneView view, int32_t visible);
OrvelaneResult ORVELANE_CALL PluginFocusView(OrvelaneView view, int32_t focused);
OrvelaneResult ORVELANE_CALL PluginSendMouseMove(OrvelaneView view, int32_t x, int32_t y, uint32_t modifiers,
                                                 int32_t leave);
OrvelaneResult ORVELANE_CALL PluginSendMouseButton(OrvelaneView view, int32_t x, int32_t y, int32_t button,
                                                   int32_t up, int32_t clickCount, uint32_t modifiers);
OrvelaneResult ORVELANE_CALL PluginSendMouseWheel(OrvelaneView view, int32_t x, int32_t y, int32_t deltaX,
                                                  int32_t deltaY, uint32_t modifiers);
OrvelaneResult ORVELANE_CALL PluginSendKey(OrvelaneView view, int32_t type, uint32_t key, uint32_t modifiers);
OrvelaneResult ORVELANE_CALL PluginRunScript(OrvelaneView view, const char* code);
OrvelaneResult ORVELANE_CALL PluginNavigate(OrvelaneView view, const char* address);
OrvelaneResult ORVELANE_CALL PluginCloseView(OrvelaneView view);

// The length of a plug-in's text when it is at most maxBytes long, found without reading
// past maxBytes + 1 bytes; false for a longer one.
bool PluginTextLength(const char* text, size_t maxBytes, size_t* length);
