#pragma once
// Records every message box the process shows on this thread and dismisses it, so that a
// scenario can check the texts a player would have seen.
#include <string>
#include <vector>

namespace standin {

struct RecordedMessageBox {
    std::wstring caption;
    std::wstring text;
};

void StartRecordingMessageBoxes();
void StopRecordingMessageBoxes();
const std::vector<RecordedMessageBox>& RecordedMessageBoxes();

}  // namespace standin
