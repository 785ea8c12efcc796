#include "scheduler/ui/frenchqt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace ui {
namespace {

// Texts of Qt's that its French translation does not hold: the kinds of the file dialog's
// "Type" column (their context was renamed after the translation was made).
class MissingQtFrench : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (!context || !source || std::strcmp(context, "QAbstractFileIconProvider") != 0) return {};
    static const struct {
      const char *english, *french;
    } texts[] = {
        {"Folder", "Dossier"},     {"File Folder", "Dossier"}, {"Drive", "Lecteur"}, {"File", "Fichier"},
        {"Shortcut", "Raccourci"}, {"Alias", "Alias"},         {"Unknown", "Inconnu"},
    };
    for (const auto& t : texts)
      if (std::strcmp(source, t.english) == 0) return QString::fromUtf8(t.french);
    return {};
  }
};

}  // namespace

bool LoadQtFrench(QCoreApplication& app) {
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  QCoreApplication::installTranslator(new MissingQtFrench(&app));
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace ui
