#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "installer/runtime_manifest.h"
#include "installer_fixture.h"
#include "test_support.h"

namespace {

using namespace installertest;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::UnixPath;
using testsupport::Widen;
using testsupport::WriteFileBytes;

// Runs on the Linux side, where any name can be made: one runtime folder per name, each holding
// one file of that name, then the generator on it. Writes [exit code, output made] per name.
const char Driver[] = R"(import json, os, subprocess, sys
work, tool = sys.argv[1], sys.argv[2]
with open(os.path.join(work, "names.json"), encoding="utf-8") as f:
    names = json.load(f)
results = []
for index, name in enumerate(names):
    runtime = os.path.join(work, "runtime%d" % index)
    os.makedirs(runtime)
    with open(os.path.join(runtime, name), "w") as f:
        f.write("x")
    output = os.path.join(work, "manifest%d.json" % index)
    code = subprocess.run([sys.executable, tool, runtime, output], stderr=subprocess.DEVNULL).returncode
    results.append([code, os.path.exists(output)])
with open(os.path.join(work, "results.part"), "w") as f:
    json.dump(results, f)
os.replace(os.path.join(work, "results.part"), os.path.join(work, "results.json"))
)";

// The generator refuses what the module refuses: a runtime folder holding such a name gives no
// manifest at all.
TEST(MakeManifest, RefusesTheNamesTheModuleRefuses) {
    const std::vector<std::string> names = {
        "libcef.dll", "en-US.pak", ".hidden", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB",  // файл
        "con", "NUL.txt", "Aux.dll.bak", "COM1", "lpt9.dll", "COM\xC2\xB9", "conout$",
        "name.", "name ", "...", "a:b", "x::$DATA", "C:", "a\\b", "..\\x", "a*b", "a?b", "a<b", "a|b", "a\"b", "a\x01z",
    };
    ScratchDir scratch(L"make-manifest");
    json_t* list = json_array();
    for (const std::string& name : names) json_array_append_new(list, json_string(name.c_str()));
    ASSERT_EQ(json_dump_file(list, testsupport::Narrow(scratch / L"names.json").c_str(), 0), 0);
    json_decref(list);
    ASSERT_TRUE(WriteFileBytes(scratch / L"driver.py", Driver));

    const std::wstring tool = testsupport::SourceDir() + L"tools\\make_manifest.py";
    ASSERT_TRUE(testsupport::StartUnixProgram(
        L"Z:\\usr\\bin\\python3", L"python3 " + Widen(UnixPath(scratch / L"driver.py")) + L" " +
                                      Widen(UnixPath(scratch.Path())) + L" " + Widen(UnixPath(tool))));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(scratch / L"results.json", text); }, 60000))
        << "the driver did not finish";

    json_t* results = json_loads(text.c_str(), 0, nullptr);
    ASSERT_EQ(json_array_size(results), names.size()) << text;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        bool accepted = json_integer_value(json_array_get(json_array_get(results, i), 0)) == 0;
        bool written = json_is_true(json_array_get(json_array_get(results, i), 1));
        EXPECT_EQ(accepted, IsPlainName(names[i].c_str())) << "the generator and the module disagree";
        EXPECT_EQ(written, accepted);
    }
    json_decref(results);
    // The plain names above are accepted, so the table holds both outcomes.
    EXPECT_TRUE(IsPlainName(names[0].c_str()));
    EXPECT_FALSE(IsPlainName(names[4].c_str()));
}

}  // namespace
