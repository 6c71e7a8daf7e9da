#pragma once
// The module's dialogs as the game stand-in's "boxes" step found them: each title bar with the
// buttons below it, in the colour the step looked for.
#include <cstdio>
#include <string>
#include <vector>

#include "../../testbed/game/dialog_shape.h"
#include "game_scenario.h"

namespace hosttest {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// "X,Y,W,H" as the stand-in reports a box.
inline Box ParseBox(const std::string& text) {
    Box box;
    sscanf(text.c_str(), "%d,%d,%d,%d", &box.x, &box.y, &box.width, &box.height);
    return box;
}

struct DialogShape {
    Box title;
    std::vector<Box> buttons;
};

inline std::vector<DialogShape> DialogsSeen(const testsupport::GameScenario& game) {
    std::vector<DialogShape> dialogs;
    for (const std::string& line : game.Values("box")) {
        Box box = ParseBox(line);
        if (standin::IsDialogTitleBar(box.width, box.height)) dialogs.push_back({box, {}});
        else if (!dialogs.empty() && standin::IsDialogButton(box.width, box.height))
            dialogs.back().buttons.push_back(box);
    }
    return dialogs;
}

}  // namespace hosttest
