#pragma once

// What the program sets up before it makes its window: one style on every
// desktop, and the name its error boxes carry. Needs the QApplication.
void SetUpApplication();
