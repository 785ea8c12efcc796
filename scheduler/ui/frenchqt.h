#pragma once
// Qt's own dialogs and buttons in French (the installed qtbase_fr translation, and the few
// texts it lacks), and French dates and sizes, whatever the environment's locale.
class QCoreApplication;

namespace ui {

// Makes French the default locale and installs the translations on the application; false
// when qtbase_fr is not installed (the texts it lacks are installed all the same).
bool LoadQtFrench(QCoreApplication& app);

}  // namespace ui
