#pragma once
// The "A propos" box: the program's name and version.

class QWidget;

// Modal for input, but the caller does not wait for it.
void show_about_dialog(QWidget* parent);
