#pragma once

#include <QString>

#include <functional>

class QWidget;

// Shows one failure to the user and returns when it has been acknowledged.
using ErrorBox = std::function<void(QWidget* owner, const QString& caption, const QString& text)>;

// A modal box with the error icon and a single OK button.
void ShowErrorBox(QWidget* owner, const QString& caption, const QString& text);

// The text as the box shows it: a sentence gets its full stop, a text that
// already ends in punctuation (or a closing bracket) is left as it is.
QString ErrorBoxText(const QString& failureText);

// The title error boxes carry: the program file's name without its folder,
// cut at the first dot, lower case after the first character.
QString ApplicationTitle(const QString& programPath);
