#pragma once

#include <QString>

// A base folder of the XDG layout: the variable's value when it is an absolute path, else the
// folder below the user's home ("~/.config" for XDG_CONFIG_HOME). A relative value is ignored,
// as the layout demands: it would name a different folder from every working folder. Empty
// when neither gives an absolute path.
QString XdgBaseFolder(const char* variable, const QString& belowHome);
