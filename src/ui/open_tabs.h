#pragma once
// The tabs that come back at the next start: the open tabs' addresses and the active one,
// noted in the settings (PluginConfig.OpenTabs) whenever they are saved while the setting
// "restore-tabs" is on, and opened again the first time the window opens in a run. Game thread.
class CBrowserManager;

// Brings the settings' list up to date with the open tabs (at most MaxSavedTabs; addresses
// that cannot be kept are left out), once the window opened in this run; before that the list
// saved by the last run stays.
void RememberOpenTabs(CBrowserManager& manager);
// The first call in a run opens the saved tabs after any open ones, in order, and selects the
// one that was active; true when it opened any. Later calls do nothing.
bool ReopenSavedTabs(CBrowserManager& manager);
