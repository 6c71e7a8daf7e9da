#pragma once
// What a tab shows in place of its page once the page crashed or its browser went away: a
// panel that says so, with a Reload button that brings the page back at its last address.
class CWebView;

// In the page area's place, while the view's page is gone.
void DrawCrashPanel(CWebView& view);
