/*
 * Finds the full-size test runtime under the binaries folder, loads the "orvelane" object from its
 * manifest, and flattens that object's nested folders into runtime-relative paths with their
 * hashes, in the manifest's order.
 */
#include "runtime_full.h"

#include <windows.h>

#include "bench_support.h"

namespace bench {

std::wstring RuntimeFullDir() { return BinDir() + L"testbed\\server\\runtime-full\\"; }

json_t* LoadRuntimeFullManifest() {
    std::string text;
    if (!ReadFileText(BinDir() + L"testbed\\server\\manifest-full.json", text)) return nullptr;
    json_t* root = json_loads(text.c_str(), 0, nullptr);
    // The incref keeps the "orvelane" object alive once root is freed; an unparsable file or an
    // absent member yields null.
    json_t* runtime = json_incref(json_object_get(root, "orvelane"));
    json_decref(root);
    return runtime;
}

namespace {

void CollectFiles(const json_t* directory, const std::string& prefix, std::vector<RuntimeFile>& files) {
    // A folder may come wrapped in an array; its first element holds the members.
    if (json_is_array(directory)) directory = json_array_get(directory, 0);
    const char* name;
    json_t* member;
    json_object_foreach(const_cast<json_t*>(directory), name, member) {
        // An array member is a subfolder: "Resources" then "locales" builds
        // "Resources/locales/en-US.pak".
        if (json_is_array(member)) CollectFiles(member, prefix + name + "/", files);
        else files.push_back({prefix + name, json_string_value(json_object_get(member, "hash"))});
    }
}

}  // namespace

std::vector<RuntimeFile> RuntimeFullFiles(const json_t* manifest) {
    std::vector<RuntimeFile> files;
    CollectFiles(manifest, "", files);
    return files;
}

// Megabytes of 1e6 bytes: 166538171 bytes in 0.5 s gives about 333 MB/s.
double MBps(uint64_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

}  // namespace bench
