#pragma once
// The stand-in's browsers: creation, navigation, painting, input records and the commands of
// StandIn_Drive that concern one browser.
#include <cstdint>
#include <string>

#include "engine/cef/cef_exports.h"

namespace standin {

// CreateBrowser: records the call and starts the creation (or holds it). False when refused.
bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const std::string& url,
                   const CefBrowserSettings& settings, bool extraInfo, bool requestContext);

// Creation control (commands refuse-create and hold-create).
void RefuseCreations(int count);
void HoldCreations(bool hold);

// A browser command of StandIn_Drive, run on the UI thread; false when unknown or bad.
bool DriveBrowser(const std::string& verb, int browserId, const std::string& arguments);
// A browser question of StandIn_Query, run on the UI thread; false when unknown.
bool QueryBrowser(const std::string& what, int browserId, std::string& answer);
size_t OpenBrowserCount();

// On the UI thread at shutdown: closes every open browser (OnBeforeClose) and forgets them,
// held creations included.
void CloseAllBrowsers();
// Forgets counters and settings between engine runs.
void ResetBrowsers();

uint32_t PageColor(const std::string& url);

}  // namespace standin
