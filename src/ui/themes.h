#pragma once
// The overlay's two colour sets. Each writes every colour of the current ImGui context's
// style, so switching back and forth always gives the same set; neither touches the metrics.

void ApplyDarkTheme();
void ApplyLightTheme();
// The set the settings choose (PluginConfig.DarkTheme).
void ApplyChosenTheme();
