#pragma once

// What the program sets up before it makes its window: one style on every
// desktop, the desktop's dark preference where Qt misses it, and the name
// its error boxes carry. Needs the QApplication.
void SetUpApplication();
