#include "ui/open_tabs.h"

#include "config/config.h"
#include "engine/browser_manager.h"
#include "engine/web_view.h"

namespace {

// Whether the window opened in this run. Until it did, the tabs saved by the last run stand:
// a run in which the player never opened the browser keeps them for the next one.
bool Reopened = false;

}  // namespace

void RememberOpenTabs(CBrowserManager& manager) {
    PluginConfigRecord::OpenTabList& list = PluginConfig.OpenTabs;
    if (!PluginConfig.RestoreTabs) {
        list = {};
        return;
    }
    if (!Reopened) return;
    TabListLock hold(&manager);
    const std::vector<BrowserTab*>& tabs = manager.Tabs();
    BrowserTab* active = manager.ActiveTab();
    list = {};
    for (BrowserTab* tab : tabs) {
        const std::string& address = tab->view->page.url;
        if (list.addresses.size() == MaxSavedTabs || !IsSavableTabAddress(address)) continue;
        if (tab == active) list.active = list.addresses.size();
        list.addresses.push_back(address);
    }
}

bool ReopenSavedTabs(CBrowserManager& manager) {
    if (Reopened) return false;
    Reopened = true;
    const PluginConfigRecord::OpenTabList saved = PluginConfig.OpenTabs;
    if (!PluginConfig.RestoreTabs || saved.addresses.empty()) return false;
    TabListLock hold(&manager);
    size_t first = manager.Tabs().size();
    for (const std::string& address : saved.addresses) manager.OpenTab(CefString(address));
    size_t active = first + (saved.active < saved.addresses.size() ? saved.active : 0);
    if (active < manager.Tabs().size()) manager.SelectTab(active);
    return true;
}
