#include "runtime_full.h"

#include <windows.h>
#include <shellapi.h>

#include "bench_support.h"

namespace bench {

std::wstring RuntimeFullDir() { return BinDir() + L"testbed\\server\\runtime-full\\"; }

json_t* LoadRuntimeFullManifest() {
    std::string text;
    if (!ReadFileText(BinDir() + L"testbed\\server\\manifest-full.json", text)) return nullptr;
    json_t* root = json_loads(text.c_str(), 0, nullptr);
    json_t* runtime = json_incref(json_object_get(root, "orvelane"));
    json_decref(root);
    return runtime;
}

double ReferenceMBps() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    double value = 0;
    for (int i = 1; i + 1 < count; ++i)
        if (std::wstring(arguments[i]) == L"--reference-mbps") value = _wtof(arguments[i + 1]);
    LocalFree(arguments);
    return value;
}

double MBps(uint64_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

}  // namespace bench
