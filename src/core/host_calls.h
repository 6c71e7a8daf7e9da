#pragma once
// Calls into the host game's own code.

// Tells the host that the overlay opened or closed: 0x53FB70(0) gives an object on which
// 0x541A70(1, 1) is called. Results are ignored.
void NotifyHost();
// The host's two cursor calls, after zeroing its two cursor fields.
void ResetHostCursor();
// The host's routine for running out of video memory, called with 1.
void ReportTextureFailure();
