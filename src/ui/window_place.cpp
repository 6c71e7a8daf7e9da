#include "ui/window_place.h"

namespace {

float Clamp(float value, float low, float high) { return value < low ? low : (value > high ? high : value); }

// One axis: the side, then the place that keeps all of it on the screen.
void FitAxis(float saved, float side, float screen, float minimum, float& place, float& fitted) {
    fitted = Clamp(side, minimum, screen < minimum ? minimum : screen);
    float room = screen - fitted;
    place = Clamp(saved, 0.0f, room < 0.0f ? 0.0f : room);
}

}  // namespace

WindowPlace FitWindowOnScreen(const WindowPlace& saved, float screenWidth, float screenHeight, float minimumWidth,
                              float minimumHeight) {
    WindowPlace fitted{};
    FitAxis(saved.x, saved.w, screenWidth, minimumWidth, fitted.x, fitted.w);
    FitAxis(saved.y, saved.h, screenHeight, minimumHeight, fitted.y, fitted.h);
    return fitted;
}
