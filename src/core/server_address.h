#pragma once
// The product server: scheme://host[:port], without a trailing slash.
#include <string>

// The built-in address (ORV_SERVER_URL). A build with its tests reads the environment variable
// ORV_SERVER_URL first: the test bed's file server takes free ports at every start. The
// shipping module has no such variable: nothing outside it can point its downloads elsewhere.
std::string ServerUrl();
