// DownloadAll of the fifteen runtime files at their real sizes (166,538,171 bytes) from the test
// bed's nginx on loopback against curl of the same files (one command, one connection, each
// body into its file), the two taken in turns so that the machine's load falls on both alike.
// For comparison like for like, also curl with each body written and hashed by md5sum, as
// DownloadAll checks every byte it keeps. scripts/bench starts the server.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "installer/download.h"
#include "installer/md5.h"
#include "installer/runtime_manifest.h"
#include "runtime_full.h"

namespace {

const char Bench[] = "download";
constexpr double TargetRatio = 0.8;
constexpr DWORD Block = 1 << 20;

// WinHTTP alone: the same requests, each body read into one buffer and dropped.
uint64_t FetchAndDrop(const std::vector<DownloadEntry>& list) {
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = static_cast<DWORD>(-1);
    WinHttpCrackUrl(FileServerAddress().c_str(), 0, 0, &parts);
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength), base(parts.lpszUrlPath, parts.dwUrlPathLength);
    std::unique_ptr<char[]> buffer(new char[Block]);
    uint64_t total = 0;
    HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
    for (const DownloadEntry& entry : list) {
        std::wstring path = base + bench::Widen(entry.digest);
        HINTERNET request = WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
            WinHttpReceiveResponse(request, nullptr)) {
            DWORD available = 0, got = 0;
            while (WinHttpQueryDataAvailable(request, &available) && available > 0 &&
                   WinHttpReadData(request, buffer.get(), available < Block ? available : Block, &got) && got > 0)
                total += got;
        }
        if (request) WinHttpCloseHandle(request);
    }
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return total;
}

// Writing alone: the same number of bytes in the same blocks into one file.
void WriteBytes(const std::wstring& path, uint64_t bytes) {
    std::vector<char> block(Block, 'w');
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    for (uint64_t left = bytes; left > 0; left -= written) {
        if (!WriteFile(file, block.data(), static_cast<DWORD>(left < Block ? left : Block), &written, nullptr)) break;
    }
    CloseHandle(file);
}

}  // namespace

int main() {
    json_t* manifest = bench::LoadRuntimeFullManifest();
    if (!manifest) bench::Fail(Bench, "no manifest-full.json: build the target test_runtime_full");
    bench::ScratchDir target(L"download-target");
    std::vector<DownloadEntry> list;
    VerifyRuntime(manifest, target.Path(), list);  // an empty folder: all fifteen, subfolders made
    uint64_t total = 0;
    for (const DownloadEntry& entry : list) total += entry.byteSize;
    if (list.size() != 15 || total != bench::RuntimeFullBytes) bench::Fail(Bench, "the manifest is not the full runtime");

    // The references write into a folder of their own, file by file.
    bench::ScratchDir curlTarget(L"download-curl");
    const std::string curlDir = testsupport::UnixPath(curlTarget.Path());
    const std::string base = bench::Narrow(FileServerAddress());
    std::string curl = "curl -s --fail", curlAndHash = "true";
    int index = 0;
    for (const bench::RuntimeFile& file : bench::RuntimeFullFiles(manifest)) {
        std::string url = "'" + base + file.digest + "'", out = "'" + curlDir + std::to_string(index++) + "'";
        curl += " -o " + out + " " + url;
        curlAndHash += " && curl -s --fail " + url + " | tee " + out + " | md5sum";
    }

    if (!DownloadAll(list)) bench::Fail(Bench, "DownloadAll failed: is the file server running (scripts/bench starts it)?");
    if (bench::TimeUnixCommand(curl) <= 0) bench::Fail(Bench, "curl failed: " + curl.substr(0, 300));
    std::vector<double> runs, curlRuns, hashingRuns;
    for (int round = 0; round < 3; ++round) {
        curlRuns.push_back(bench::TimeUnixCommand(curl));
        hashingRuns.push_back(bench::TimeUnixCommand(curlAndHash));
        runs.push_back(bench::TimeRuns(1, [&] {
            if (!DownloadAll(list)) bench::Fail(Bench, "DownloadAll failed");
        })[0]);
    }
    if (bench::Best(curlRuns) <= 0 || bench::Best(hashingRuns) <= 0) bench::Fail(Bench, "curl failed");
    std::vector<DownloadEntry> damaged;
    VerifyRuntime(manifest, target.Path(), damaged);
    if (!damaged.empty()) bench::Fail(Bench, "the downloaded files differ from the manifest");

    double best = bench::MBps(total, bench::Best(runs)), median = bench::MBps(total, bench::Median(runs));
    double reference = bench::MBps(total, bench::Best(curlRuns)), hashing = bench::MBps(total, bench::Best(hashingRuns));
    bench::Say(Bench, "DownloadAll of 15 files, %llu bytes from %s: best %.3f s = %.0f MB/s, median %.0f MB/s (%d runs)",
               static_cast<unsigned long long>(total), base.c_str(), bench::Best(runs), best, median,
               static_cast<int>(runs.size()));
    // Each round's three ran back to back, so a round's ratio saw the same load on all.
    std::vector<double> toCurl, toHashing;
    for (size_t i = 0; i < runs.size(); ++i) {
        toCurl.push_back(curlRuns[i] / runs[i]);
        toHashing.push_back(hashingRuns[i] / runs[i]);
    }
    double curlRatio = bench::Median(toCurl);
    bench::Say(Bench, "curl of the same files, in turns with it: best %.3f s = %.0f MB/s, median %.0f MB/s; ratio %.2f x "
               "curl, median of the paired rounds (best against best %.2f x)",
               bench::Best(curlRuns), reference, bench::MBps(total, bench::Median(curlRuns)), curlRatio,
               best / reference);
    bench::Say(Bench, "curl | tee file | md5sum, file by file: best %.3f s = %.0f MB/s, median %.0f MB/s; ratio %.2f x "
               "that, median of the paired rounds (best against best %.2f x)",
               bench::Best(hashingRuns), hashing, bench::MBps(total, bench::Median(hashingRuns)),
               bench::Median(toHashing), best / hashing);

    // Where the time goes: WinHTTP's reading, CNG's MD5 and the file writes, each alone.
    uint64_t fetched = 0;
    double fetchSeconds = bench::Best(bench::TimeRuns(2, [&] { fetched = FetchAndDrop(list); }));
    std::vector<char> memory(64 << 20, 'x');
    double hashSeconds = bench::Best(bench::TimeRuns(3, [&] {
        Md5 md5;
        for (size_t at = 0; at < memory.size(); at += Block) md5.Update(memory.data() + at, Block);
        md5.HexDigest();
    }));
    std::wstring scratchFile = target.Path() + L"write-alone.bin";
    double writeSeconds = bench::Best(bench::TimeRuns(2, [&] { WriteBytes(scratchFile, total); }));
    DeleteFileW(scratchFile.c_str());
    bench::Say(Bench, "parts: WinHTTP reading alone %.0f MB/s, CNG MD5 alone %.0f MB/s, WriteFile alone %.0f MB/s",
               bench::MBps(fetched, fetchSeconds), bench::MBps(memory.size(), hashSeconds),
               bench::MBps(total, writeSeconds));

    bench::Verdict(Bench, "at least 0.8 x the throughput of curl (median of the paired rounds)",
                   curlRatio >= TargetRatio);
    json_decref(manifest);
    return 0;
}
