// VerifyRuntime over the fifteen runtime files at their real sizes (166,538,171 bytes, every
// file present and whole, so every byte is read and hashed) against md5sum of the same files,
// the two taken in turns so that the machine's load falls on both alike. The file cache is
// warm for both.
#include <memory>
#include <vector>

#include "bench_support.h"
#include "installer/md5.h"
#include "installer/runtime_manifest.h"
#include "runtime_full.h"

namespace {

const char Bench[] = "verify";
constexpr double TargetRatio = 0.9;

// Every file below a folder, for the parts' measurements.
void ListFiles(const std::wstring& dir, std::vector<std::wstring>& files) {
    std::vector<DirectoryEntry> entries;
    ListDirectory(dir, entries);
    for (const DirectoryEntry& entry : entries) {
        if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ListFiles(dir + entry.name + L"\\", files);
        else files.push_back(dir + entry.name);
    }
}

// The reading alone: the same files, the same block size, no digest.
uint64_t ReadAll(const std::vector<std::wstring>& files) {
    const DWORD block = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[block]);
    uint64_t total = 0;
    for (const std::wstring& path : files) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        DWORD got = 0;
        while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer.get(), block, &got, nullptr) && got > 0) total += got;
        CloseHandle(file);
    }
    return total;
}

}  // namespace

int main() {
    json_t* manifest = bench::LoadRuntimeFullManifest();
    if (!manifest) bench::Fail(Bench, "no manifest-full.json: build the target test_runtime_full");
    const std::wstring runtime = bench::RuntimeFullDir();

    std::vector<DownloadEntry> queued;
    VerifyRuntime(manifest, runtime, queued);  // also fills the file cache
    if (!queued.empty()) bench::Fail(Bench, "the full-size runtime differs from its manifest");

    std::string md5sum = "md5sum";
    for (const bench::RuntimeFile& file : bench::RuntimeFullFiles(manifest))
        md5sum += " '" + bench::UnixBinDir() + "testbed/server/runtime-full/" + file.path + "'";
    std::vector<double> runs, references;
    for (int round = 0; round < 5; ++round) {
        double reference = bench::TimeUnixCommand(md5sum);
        if (reference <= 0) bench::Fail(Bench, "md5sum did not run");
        references.push_back(reference);
        runs.push_back(bench::TimeRuns(1, [&] {
            std::vector<DownloadEntry> list;
            VerifyRuntime(manifest, runtime, list);
            if (!list.empty()) bench::Fail(Bench, "a file was queued");
        })[0]);
    }
    double best = bench::MBps(bench::RuntimeFullBytes, bench::Best(runs));
    double median = bench::MBps(bench::RuntimeFullBytes, bench::Median(runs));
    double reference = bench::MBps(bench::RuntimeFullBytes, bench::Best(references));
    bench::Say(Bench, "VerifyRuntime of 15 files, %llu bytes: best %.3f s = %.0f MB/s, median %.0f MB/s (%d runs)",
               static_cast<unsigned long long>(bench::RuntimeFullBytes), bench::Best(runs), best, median,
               static_cast<int>(runs.size()));
    bench::Say(Bench, "md5sum of the same files, in turns with it: best %.3f s = %.0f MB/s, median %.0f MB/s",
               bench::Best(references), reference, bench::MBps(bench::RuntimeFullBytes, bench::Median(references)));
    // Each round's pair ran back to back, so its ratio saw the same load on both.
    std::vector<double> paired;
    for (size_t i = 0; i < runs.size(); ++i) paired.push_back(references[i] / runs[i]);
    double pairedMedian = bench::Median(paired);
    bench::Say(Bench, "ratio %.2f x md5sum, median of the paired rounds (best against best %.2f x)", pairedMedian,
               best / reference);

    // Where the time goes: the reads and CNG's MD5 on their own.
    std::vector<std::wstring> files;
    ListFiles(runtime, files);
    uint64_t readBytes = 0;
    double readSeconds = bench::Best(bench::TimeRuns(3, [&] { readBytes = ReadAll(files); }));
    std::vector<char> memory(64 << 20, 'x');
    double hashSeconds = bench::Best(bench::TimeRuns(3, [&] {
        Md5 md5;
        for (size_t at = 0; at < memory.size(); at += 1 << 20) md5.Update(memory.data() + at, 1 << 20);
        md5.HexDigest();
    }));
    bench::Say(Bench, "parts: ReadFile alone %.0f MB/s, CNG MD5 alone (memory) %.0f MB/s",
               bench::MBps(readBytes, readSeconds), bench::MBps(memory.size(), hashSeconds));

    bench::Verdict(Bench, "at least 0.9 x the throughput of md5sum (median of the paired rounds)",
                   pairedMedian >= TargetRatio);
    json_decref(manifest);
    return 0;
}
