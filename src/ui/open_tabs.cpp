#include "ui/open_tabs.h"

#include "config/config.h"
#include "engine/browser_manager.h"
#include "engine/web_view.h"

namespace {

bool Reopened = false;

// Whether the list already says what the tabs are: compared in place, so that the frames in
// which nothing changed allocate nothing.
bool ListMatches(const PluginConfigRecord::OpenTabList& list, const std::vector<BrowserTab*>& tabs, BrowserTab* active) {
    size_t kept = 0, activeIndex = 0;
    for (BrowserTab* tab : tabs) {
        const std::string& address = tab->view->page.url;
        if (kept == MaxSavedTabs || !IsSavableTabAddress(address)) continue;
        if (kept >= list.addresses.size() || list.addresses[kept] != address) return false;
        if (tab == active) activeIndex = kept;
        ++kept;
    }
    return kept == list.addresses.size() && activeIndex == list.active;
}

}  // namespace

void RememberOpenTabs(CBrowserManager& manager) {
    PluginConfigRecord::OpenTabList& list = PluginConfig.OpenTabs;
    if (!PluginConfig.RestoreTabs) {
        list = {};
        return;
    }
    TabListLock hold(&manager);
    const std::vector<BrowserTab*>& tabs = manager.Tabs();
    BrowserTab* active = manager.ActiveTab();
    if (ListMatches(list, tabs, active)) return;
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
