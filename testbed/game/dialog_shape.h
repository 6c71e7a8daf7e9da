#pragma once
// What a dialog of the module looks like on the screen, in the colour of its title bar and
// buttons: its title bar is wider than a button and a title row high; its buttons are 75 px
// wide and a button row high. The game stand-in's waits and the host tests' readings of its
// boxes both go by this.
namespace standin {

inline bool IsDialogTitleBar(int width, int height) { return width > 100 && height >= 17 && height <= 22; }
inline bool IsDialogButton(int width, int height) { return width >= 73 && width <= 77 && height >= 18 && height <= 22; }

}  // namespace standin
