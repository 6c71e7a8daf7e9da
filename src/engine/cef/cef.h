#pragma once
// The browser-engine interface as a whole. The module loads the engine library at run time
// (engine/engine_library.h); these headers describe what passes between the two.
#include "engine/cef/cef_app.h"
#include "engine/cef/cef_base.h"
#include "engine/cef/cef_browser.h"
#include "engine/cef/cef_client.h"
#include "engine/cef/cef_request.h"
#include "engine/cef/cef_string.h"
#include "engine/cef/cef_types.h"
