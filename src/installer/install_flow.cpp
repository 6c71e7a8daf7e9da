#include "installer/install_flow.h"

#include <windows.h>
#include <jansson.h>

#include <memory>

#include "config/config.h"
#include "core/module_resource.h"
#include "core/overlay.h"
#include "installer/dialog_bridge.h"
#include "installer/download.h"
#include "installer/format_size.h"
#include "installer/runtime_manifest.h"

namespace {

constexpr int ManifestResource = 103;
constexpr char PromptCaption[] = "Orvelane##9";
constexpr char PromptText[] =
    "Для работы Orvelane необходимо загрузить доп.контент.\n\nОбъём загружаемого контента: %s";
constexpr char NoRoomText[] =
    "Ошибка: Недостаточно памяти!\n\nТребуется: %s\nСвободно: %s\n\n"
    "Освободите место и нажмите \"Обновить\" ещё раз.";
constexpr char FailureCaption[] = "Ошибка";
constexpr char FailureText[] = "Произошла ошибка при загрузке файлов!";

struct JsonRelease {
    void operator()(json_t* value) const { json_decref(value); }
};
using JsonDocument = std::unique_ptr<json_t, JsonRelease>;

// Resource 103 of the module, parsed; null when it is missing, empty or not a JSON object.
JsonDocument LoadManifest() {
    const void* bytes = nullptr;
    size_t size = 0;
    if (!LoadModuleResource(ManifestResource, bytes, size)) return nullptr;
    JsonDocument document(json_loadb(static_cast<const char*>(bytes), size, 0, nullptr));
    if (!json_is_object(document.get())) return nullptr;
    return document;
}

bool DiskFreeSpace(const std::wstring& directory, uint64_t& freeBytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) return false;
    freeBytes = available.QuadPart;
    return true;
}

// Asks again until the disk has more room than required; false when the user cancels. A
// query that fails counts as no room at all: the user sees the question and can cancel,
// instead of the worker asking the system for ever.
bool EnsureRoom(uint64_t required) {
    for (;;) {
        uint64_t freeBytes = 0;
        if (!QueryFreeSpace(Overlay().runtimeDir, freeBytes)) freeBytes = 0;
        if (required < freeBytes) return true;
        if (!AskQuestion(PromptCaption, "Отмена", "Повторить", NoRoomText, FormatSize(required).c_str(),
                         FormatSize(freeBytes).c_str()))
            return false;
    }
}

// The part of the flow that follows a verification which queued files.
bool FetchQueuedFiles() {
    uint64_t required = 0;
    for (const DownloadEntry& entry : DownloadList) required += entry.byteSize;

    if (!AskQuestion(PromptCaption, "Закрыть", "Обновить", PromptText, FormatSize(required).c_str())) {
        OverlayHide();
        return false;
    }
    if (!EnsureRoom(required)) return false;

    Overlay().installPending = true;
    OverlayShowProgress();
    bool fetched = DownloadAll(DownloadList);
    if (fetched) {
        OverlayHide();
    } else {
        ShowMessage(FailureCaption, "Закрыть", "%s", FailureText);
    }
    Overlay().installPending = false;
    return fetched;
}

}  // namespace

bool (*QueryFreeSpace)(const std::wstring& directory, uint64_t& freeBytes) = DiskFreeSpace;

bool InstallRuntime() {
    if (!PluginConfig.AssetsChecking) return true;

    JsonDocument manifest = LoadManifest();
    const json_t* runtime = manifest ? json_object_get(manifest.get(), "orvelane") : nullptr;
    // A manifest with a name that could reach outside the runtime folder is refused whole.
    if (!json_is_object(runtime) || !ManifestIsValid(runtime)) return false;

    VerifyRuntime(runtime, Overlay().runtimeDir, DownloadList);
    bool ready = DownloadList.empty() || FetchQueuedFiles();
    DownloadList.clear();
    return ready;
}
