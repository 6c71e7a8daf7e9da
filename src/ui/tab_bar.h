#pragma once
// The browser window's top row: one tab per BrowserTab with the page title, the new-tab
// button, and the window's minimise and close buttons.
class CBrowserManager;

// Called by the browser window once per frame with the cursor at the window's top-left.
void DrawTabRow(CBrowserManager& manager);
