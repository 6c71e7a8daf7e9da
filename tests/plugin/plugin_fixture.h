#pragma once
// What the plug-in suite shares: the test bed's nginx serving version replies, and the
// module's engine started in this process on the engine stand-in.
#include <windows.h>

#include <functional>
#include <string>

#include "../engine/standin_engine.h"
#include "test_support.h"

namespace plugintest {

// Starts nginx (testbed/server) unless it runs; it is stopped at the end of the program.
void RequireServer();
// Stops it, so that the version request meets a refused connection.
void StopServer();
// What the version endpoint answers from now on: this body, with status 200 or 500.
void SetVersionReply(const std::string& body, bool errorStatus = false);

// The module's engine as the worker thread starts it (StartEngine), once per program, from
// a scratch plug-in folder with the engine stand-in; it runs until the program ends.
// Returns the stand-in's record and drive exports.
const standin_test::StandIn& RequireEngine();
// The scratch plug-in folder of that engine (trailing separator).
std::wstring EnginePluginDir();

}  // namespace plugintest
